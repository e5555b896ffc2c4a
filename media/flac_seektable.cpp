/*
 * Follows a FLAC stream's frames from the first to the sample total in STREAMINFO, collecting seek
 * points on the way. Frame headers do not state the frame's length in bytes, so BuildSeekTable
 * slides a window over the file and tries ParseHeader wherever a 0xff byte turns up. A header
 * counts only if its number continues the sequence, which makes `expected` and `sample` the state
 * that the whole search rests on.
 */
#include "media/flac_seektable.h"

#include <cstdint>
#include <vector>

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr uint64_t kSecondsPerPoint = 10;
constexpr size_t kWindow = 1 << 20;

uint8_t Crc8(const uint8_t *p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

struct FrameHeader {
  uint64_t number;  // frame number (fixed block size) or first sample
  uint32_t block;   // samples
};

// The header at `p` (`n` bytes available), or nothing.
std::optional<FrameHeader> ParseHeader(const uint8_t *p, size_t n, bool variable) {
  // The second byte holds the end of the sync code and the blocking strategy bit, so a header of
  // the other strategy is refused too.
  if (n < 6 || p[0] != 0xff || p[1] != (variable ? 0xf9 : 0xf8)) return std::nullopt;
  const int block_code = p[2] >> 4, rate_code = p[2] & 0x0f;
  if (block_code == 0 || rate_code == 15 || (p[3] >> 4) > 10 || ((p[3] >> 1) & 7) == 3 || (p[3] & 1))
    return std::nullopt;
  size_t at = 4;
  // The coded number: UTF-8's scheme, up to 7 bytes.
  uint64_t number = p[at];
  int extra = 0;
  // The lead byte tells how many bytes follow: c2 80 has one more, and gives 2 << 6 | 0 = 128.
  if (number >= 0x80) {
    if ((number & 0xe0) == 0xc0) extra = 1, number &= 0x1f;
    else if ((number & 0xf0) == 0xe0) extra = 2, number &= 0x0f;
    else if ((number & 0xf8) == 0xf0) extra = 3, number &= 0x07;
    else if ((number & 0xfc) == 0xf8) extra = 4, number &= 0x03;
    else if ((number & 0xfe) == 0xfc) extra = 5, number &= 0x01;
    else if (number == 0xfe) extra = 6, number = 0;
    else return std::nullopt;
  }
  ++at;
  // These 4 bytes cover the longest block size and rate fields, 2 bytes each, so the reads below
  // stay in range; the CRC's own place is checked just before it is read.
  if (at + static_cast<size_t>(extra) + 4 > n) return std::nullopt;
  for (int i = 0; i < extra; ++i, ++at) {
    if ((p[at] & 0xc0) != 0x80) return std::nullopt;
    number = number << 6 | (p[at] & 0x3f);
  }
  uint32_t block;
  if (block_code == 1) {
    block = 192;
  } else if (block_code <= 5) {
    block = 576u << (block_code - 2);
  } else if (block_code == 6) {
    block = p[at++] + 1u;
  } else if (block_code == 7) {
    block = (uint32_t{p[at]} << 8 | p[at + 1]) + 1u;
    at += 2;
  } else {
    // Code 12, for example, gives 256 << 4 = 4096 samples.
    block = 256u << (block_code - 8);
  }
  // The rate's value is not needed, but its bytes must be stepped over to reach the CRC, which
  // covers them.
  if (rate_code == 12) at += 1;
  if (rate_code == 13 || rate_code == 14) at += 2;
  if (at >= n || Crc8(p, at) != p[at]) return std::nullopt;
  return FrameHeader{number, block};
}

void Put(std::string *out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::optional<std::string> BuildSeekTable(TagLib::IOStream *s, const std::string &stream_info,
                                          long first_frame) {
  if (stream_info.size() < 18) return std::nullopt;
  const auto *si = reinterpret_cast<const uint8_t *>(stream_info.data());
  const uint32_t min_block = uint32_t{si[0]} << 8 | si[1], max_block = uint32_t{si[2]} << 8 | si[3];
  // The rate is 20 bits wide: bytes 0a c4 4x give 0x0ac44 = 44100. The low 4 bits of byte 13 then
  // begin the 36-bit sample total.
  const uint32_t rate = uint32_t{si[10]} << 12 | uint32_t{si[11]} << 4 | si[12] >> 4;
  const uint64_t total = (uint64_t{si[13]} & 0x0f) << 32 | uint64_t{si[14]} << 24 |
                         uint64_t{si[15]} << 16 | uint64_t{si[16]} << 8 | si[17];
  if (rate == 0 || total == 0) return std::nullopt;
  const bool fixed = min_block == max_block;
  const long length = s->length();

  std::string table;
  uint64_t next_point = 0, expected = 0, sample = 0;
  std::vector<uint8_t> window;
  long window_at = first_frame;  // file offset of window[0]
  size_t i = 0;
  bool variable = false, known = false;
  while (sample < total) {
    // A header takes at most 16 bytes, so refilling when fewer than 32 remain keeps one from being
    // split at the window's end.
    if (i + 32 > window.size() && window_at + static_cast<long>(window.size()) < length) {
      // Keep the unread tail and read on.
      window.erase(window.begin(), window.begin() + static_cast<long>(i));
      window_at += static_cast<long>(i);
      i = 0;
      s->seek(window_at + static_cast<long>(window.size()));
      const TagLib::ByteVector more = s->readBlock(kWindow);
      if (more.isEmpty()) return std::nullopt;
      window.insert(window.end(), more.begin(), more.end());
    }
    if (i >= window.size()) return std::nullopt;
    if (!known && window.size() - i >= 2 && window[i] == 0xff) {
      variable = window[i + 1] == 0xf9;
      known = true;
    }
    const std::optional<FrameHeader> h =
        window[i] == 0xff ? ParseHeader(window.data() + i, window.size() - i, variable) : std::nullopt;
    // A fixed-size stream numbers its frames, not its samples: frame 10 of 4096-sample blocks
    // starts at 40960.
    const uint64_t first_sample = h ? (variable ? h->number : h->number * min_block) : 0;
    if (!h || (variable ? h->number != sample : h->number != expected)) {
      if (expected == 0 && sample == 0 && i == 0 && !h) return std::nullopt;  // not a frame at all
      ++i;
      continue;
    }
    // At 44100 Hz the step is 441000 samples. With 4096-sample blocks, frame 0 makes the first
    // point, and the next is frame 107, which spans 438272 to 442367; next_point then becomes
    // 882000.
    if (first_sample + h->block > next_point) {
      Put(&table, first_sample, 8);
      Put(&table, static_cast<uint64_t>(window_at + static_cast<long>(i) - first_frame), 8);
      Put(&table, h->block, 2);
      const uint64_t step = kSecondsPerPoint * rate;
      next_point = ((first_sample + h->block - 1) / step + 1) * step;
    }
    sample = first_sample + h->block;
    ++expected;
    i += 6;  // no frame is shorter than its header
    if (!fixed && !variable && h->block > max_block) return std::nullopt;
  }
  return table;
}

}  // namespace Tormel::Vorna::Core::Media
