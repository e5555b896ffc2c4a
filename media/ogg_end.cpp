#include "media/ogg_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Tormel::Vorna::Core::Media {

namespace {
constexpr size_t kPageHeader = 27;
constexpr size_t kLargestPage = kPageHeader + 255 + 255 * 255;
constexpr unsigned char kEndOfStream = 0x04;
}  // namespace

bool OggEndsCut(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  const size_t span = size < kLargestPage ? size : kLargestPage;
  std::vector<unsigned char> tail(span);
  const off_t from = static_cast<off_t>(size - span);
  for (size_t got = 0; got < span;) {
    const ssize_t n = pread(fd, tail.data() + got, span - got, from + static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // The last page that starts in the tail: its capture pattern, version 0.
  for (size_t at = span - 4 + 1; at-- > 0;) {
    if (std::memcmp(&tail[at], "OggS", 4) != 0) continue;
    if (at + kPageHeader > span) return true;  // cut inside its header
    if (tail[at + 4] != 0) continue;
    const size_t segments = tail[at + 26];
    if (at + kPageHeader + segments > span) return true;
    size_t end = at + kPageHeader + segments;
    for (size_t i = 0; i < segments; ++i) end += tail[at + kPageHeader + i];
    if (end > span) return true;  // cut inside its body
    return (tail[at + 5] & kEndOfStream) == 0;
  }
  return false;  // no page in the last 64 KiB: not ours to judge
}

}  // namespace Tormel::Vorna::Core::Media
