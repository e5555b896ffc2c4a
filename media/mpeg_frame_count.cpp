#include "media/mpeg_frame_count.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/mpeg_tags.h"

namespace Tormel::Vorna::Core::Media {
namespace {

// Encoders pad between the tags and the first frame; further than this,
// the file is not one whose first frame says anything.
constexpr size_t kSearchBytes = 64 * 1024;
constexpr int kMostId3Tags = 8;
// Room for the tags after the audio, a cover in an APEv2 tag included.
constexpr size_t kTailBytes = 256 * 1024;

// Up to `n` bytes at `at`; fewer at the end of the file or on an error.
size_t ReadUpTo(int fd, int64_t at, unsigned char *to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, to + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Where the audio starts past the ID3v2 tags at `at` (one may follow another).
int64_t PastId3v2(int fd, int64_t at) {
  for (int i = 0; i < kMostId3Tags; ++i) {
    unsigned char h[10];
    if (ReadUpTo(fd, at, h, sizeof h) != sizeof h) break;
    const size_t size = Id3v2TagSize(h);
    if (size == 0) break;
    at += static_cast<int64_t>(size);
  }
  return at;
}

// A Layer III frame header: sync, a version, a bitrate and a rate that exist.
bool LayerThreeHeader(const unsigned char *p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
  const int bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
  return version != 1 && layer == 1 && bitrate != 15 && rate != 3;
}

uint32_t BigEndian32(const unsigned char *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Where the audio ends: the file's size less the tags players append,
// looked for in its last kTailBytes.
int64_t AudioEnd(int fd, int64_t size) {
  const int64_t from = size > static_cast<int64_t>(kTailBytes) ? size - static_cast<int64_t>(kTailBytes) : 0;
  std::vector<unsigned char> tail(static_cast<size_t>(size - from));
  tail.resize(ReadUpTo(fd, from, tail.data(), tail.size()));
  return from + static_cast<int64_t>(MpegAudioEnd(tail));
}

}  // namespace

bool MpegCountsItsFrames(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const int64_t start = PastId3v2(fd, 0);
  std::vector<unsigned char> bytes(kSearchBytes);
  const size_t have = ReadUpTo(fd, start, bytes.data(), bytes.size());
  for (size_t i = 0; i + 48 <= have; ++i) {
    const unsigned char *p = bytes.data() + i;
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) continue;
    if (!LayerThreeHeader(p)) return false;  // MP1, MP2: no such frame
    const bool mpeg1 = ((p[1] >> 3) & 3) == 3, mono = (p[3] >> 6) == 3;
    const size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const unsigned char *tag = p + 4 + side;
    int64_t stream_bytes = -1;
    if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0) {
      const uint32_t flags = BigEndian32(tag + 4);
      if ((flags & 3) != 3) return false;  // no frame count, or none of the bytes to check it by
      stream_bytes = BigEndian32(tag + 12);
    } else if (std::memcmp(p + 36, "VBRI", 4) == 0) {
      stream_bytes = BigEndian32(p + 36 + 10);
    } else {
      return false;
    }
    // Another stream appended behind this one's count (two files joined)
    // would not be decoded: the count holds only where its bytes reach the
    // end of the audio, give or take a frame.
    constexpr int64_t kLargestFrame = 2 * 1024;
    const int64_t audio = AudioEnd(fd, static_cast<int64_t>(st.st_size)) -
                          (start + static_cast<int64_t>(i));
    return audio <= stream_bytes + kLargestFrame;
  }
  return false;
}

}  // namespace Tormel::Vorna::Core::Media
