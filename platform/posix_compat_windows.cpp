#include "platform/posix_compat_windows.h"

#include <cstring>

// memchr finds each candidate for the first byte (the C runtime's is
// vectorised), memcmp checks the rest there.
extern "C" void *memmem(const void *haystack, size_t haystack_length, const void *needle,
                        size_t needle_length) {
  auto h = static_cast<const unsigned char *>(haystack);
  auto n = static_cast<const unsigned char *>(needle);
  if (needle_length == 0) return const_cast<unsigned char *>(h);
  if (haystack_length < needle_length) return nullptr;
  const unsigned char *last = h + (haystack_length - needle_length);
  for (const unsigned char *p = h; p <= last;) {
    p = static_cast<const unsigned char *>(std::memchr(p, n[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, n + 1, needle_length - 1) == 0) return const_cast<unsigned char *>(p);
    ++p;
  }
  return nullptr;
}
