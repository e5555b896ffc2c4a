/*
 * Sizes tags purely from bytes in memory: the front from a ten-byte header, the back by moving one
 * end marker inwards, outermost tag first, since each later check looks just before that marker.
 */
#include "media/mpeg_tags.h"

#include <cstdint>
#include <cstring>

namespace Tormel::Vorna::Core::Media {

size_t Id3v2TagSize(std::span<const unsigned char> head) {
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
  const unsigned char *h = head.data();
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  // Seven bits per byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so 267 with the header.
  const size_t size = size_t{h[6]} << 21 | size_t{h[7]} << 14 | size_t{h[8]} << 7 | h[9];
  return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

size_t MpegAudioEnd(std::span<const unsigned char> bytes) {
  size_t end = bytes.size();
  if (end >= 128 && std::memcmp(bytes.data() + end - 128, "TAG", 3) == 0) end -= 128;
  if (end >= 32 && std::memcmp(bytes.data() + end - 32, "APETAGEX", 8) == 0) {
    const unsigned char *foot = bytes.data() + end - 32;
    const uint64_t size = uint64_t{foot[12]} | uint64_t{foot[13]} << 8 | uint64_t{foot[14]} << 16 |
                          uint64_t{foot[15]} << 24;
    // The stated size includes this footer but not the optional 32-byte header, which the flag bit
    // announces.
    const uint64_t whole = size + ((foot[23] & 0x80) ? 32 : 0);
    if (whole <= end) end -= static_cast<size_t>(whole);
  }
  if (end >= 15 && std::memcmp(bytes.data() + end - 9, "LYRICS200", 9) == 0) {
    size_t n = 0;
    for (int i = 0; i < 6; ++i) {
      const unsigned char c = bytes[end - 15 + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return end;
      n = n * 10 + (c - '0');
    }
    // The count leaves out its own six digits and the nine-byte marker: "000100" removes 115
    // bytes.
    if (n + 15 <= end) end -= n + 15;
  }
  return end;
}

}  // namespace Tormel::Vorna::Core::Media
