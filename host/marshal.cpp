// The runtime's global heap. On Windows it is the heap Marshal.AllocHGlobal
// and Marshal.FreeHGlobal reach (LocalAlloc with LMEM_FIXED, and
// LocalFree), so a host's generator that allocates with
// Marshal.AllocHGlobal hands over text this FreeHGlobal releases;
// elsewhere it is the C heap.
#include "host/marshal.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Tormel::Vorna::Core::Runtime::Marshal {

namespace {

std::atomic<uint64_t> free_count{0};

void *TakeFromHeap(size_t bytes) {
#ifdef _WIN32
  return ::LocalAlloc(LMEM_FIXED, bytes);
#else
  return std::malloc(bytes);
#endif
}

void GiveToHeap(void *p) {
#ifdef _WIN32
  ::LocalFree(static_cast<HLOCAL>(p));
#else
  std::free(p);
#endif
}

}  // namespace

IntPtr AllocHGlobal(size_t bytes) {
  void *p = TakeFromHeap(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return IntPtr(p);
}

void FreeHGlobal(IntPtr p) {
  if (p.IsZero()) return;
  free_count.fetch_add(1, std::memory_order_relaxed);
  GiveToHeap(p.ToPointer());
}

IntPtr StringToHGlobalUTF8(const char *text) {
  size_t n = std::strlen(text) + 1;
  IntPtr p = AllocHGlobal(n);
  std::memcpy(p.ToPointer(), text, n);
  return p;
}

uint64_t FreeCount() { return free_count.load(std::memory_order_relaxed); }

}  // namespace Tormel::Vorna::Core::Runtime::Marshal
