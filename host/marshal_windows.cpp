// On Windows the runtime's global heap is the process heap that
// Marshal.AllocHGlobal and Marshal.FreeHGlobal reach: LocalAlloc with
// LMEM_FIXED, and LocalFree. A host's generator that allocates with
// Marshal.AllocHGlobal hands over text this FreeHGlobal releases.
#include "host/marshal.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

namespace Tormel::Vorna::Core::Runtime::Marshal {

namespace {
std::atomic<uint64_t> free_count{0};
}

IntPtr AllocHGlobal(size_t bytes) {
  void *p = ::LocalAlloc(LMEM_FIXED, bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return IntPtr(p);
}

void FreeHGlobal(IntPtr p) {
  if (p.IsZero()) return;
  free_count.fetch_add(1, std::memory_order_relaxed);
  ::LocalFree(static_cast<HLOCAL>(p.ToPointer()));
}

IntPtr StringToHGlobalUTF8(const char *text) {
  size_t n = std::strlen(text) + 1;
  IntPtr p = AllocHGlobal(n);
  std::memcpy(p.ToPointer(), text, n);
  return p;
}

uint64_t FreeCount() { return free_count.load(std::memory_order_relaxed); }

}  // namespace Tormel::Vorna::Core::Runtime::Marshal
