// The one POSIX call the library's C++ uses that the Windows C runtime
// lacks. Windows builds include this ahead of every C++ source (see
// cmake/windows/dependencies.cmake), so the sources stay as they are.
#ifndef VORNA_PLATFORM_POSIX_COMPAT_WINDOWS_H_
#define VORNA_PLATFORM_POSIX_COMPAT_WINDOWS_H_

#include <cstddef>

// The first occurrence of the `needle_length` bytes of `needle` in the
// `haystack_length` bytes of `haystack`, or null; an empty needle is found
// at the start.
extern "C" void *memmem(const void *haystack, size_t haystack_length, const void *needle,
                        size_t needle_length);

#endif  // VORNA_PLATFORM_POSIX_COMPAT_WINDOWS_H_
