#include "host/marshal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Tormel::Vorna::Core::Runtime::Marshal {

namespace {
uint64_t free_count = 0;
}

IntPtr AllocHGlobal(size_t bytes) {
  void *p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return IntPtr(p);
}

void FreeHGlobal(IntPtr p) {
  if (p.IsZero()) return;
  ++free_count;
  std::free(p.ToPointer());
}

IntPtr StringToHGlobalUTF8(const char *text) {
  size_t n = std::strlen(text) + 1;
  IntPtr p = AllocHGlobal(n);
  std::memcpy(p.ToPointer(), text, n);
  return p;
}

uint64_t FreeCount() { return free_count; }

}  // namespace Tormel::Vorna::Core::Runtime::Marshal
