// The host runtime's global heap: the allocator behind texts that a host
// callback hands over to the helper.
//
// AllocHGlobal / FreeHGlobal are the C heap (malloc / free), so a text made
// with malloc by a C caller and a text made with AllocHGlobal by a C++ host
// are released the same way. Each call is counted, so tests can show that
// every text handed over is released exactly once.
#ifndef VORNA_HOST_MARSHAL_H_
#define VORNA_HOST_MARSHAL_H_

#include <cstddef>
#include <cstdint>

#include "host/int_ptr.h"

namespace Tormel::Vorna::Core::Runtime::Marshal {

// Allocates `bytes` bytes; raises std::bad_alloc when memory is exhausted.
IntPtr AllocHGlobal(size_t bytes);

// Releases storage from AllocHGlobal (or malloc). Zero is a no-op.
void FreeHGlobal(IntPtr p);

// Copies a 0-terminated UTF-8 text onto the global heap.
IntPtr StringToHGlobalUTF8(const char *text);

// How many non-zero pointers FreeHGlobal has released in this process.
uint64_t FreeCount();

}  // namespace Tormel::Vorna::Core::Runtime::Marshal

#endif  // VORNA_HOST_MARSHAL_H_
