/*
 * Tells whether the last frame header found in a FLAC file puts that frame's end past the sample
 * total in STREAMINFO. It walks the metadata blocks to find where the audio begins, then searches
 * the final 64 KiB backwards, so the cost does not grow with the length of the audio. Input it
 * cannot read or recognise gives false; true needs a header that parses and whose CRC-8 matches.
 */
#include "media/flac_total.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/mpeg_tags.h"

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kTailBytes = 64 * 1024;
constexpr int kMostMetadataBlocks = 1024;

// Returns what it got when the file ends or a read fails, so a short count can mean either.
size_t ReadUpTo(int fd, int64_t at, unsigned char *to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        pread(fd, to + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

uint8_t Crc8(const unsigned char *p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

struct FrameHeader {
  uint64_t number = 0;  // the frame's number, or its first sample's in a variable stream
  uint32_t block = 0;   // its samples per channel
  bool variable = false;
};

// The frame header at p (n bytes available), if its fields exist and its CRC-8 holds.
bool ParseFrameHeader(const unsigned char *p, size_t n, FrameHeader *h) {
  // The mask leaves out the lowest bit of the second byte, so both f8 and f9 pass; that bit is the
  // blocking strategy, read below.
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  const int block_code = p[2] >> 4, rate_code = p[2] & 0x0F;
  const int channels = p[3] >> 4, depth = (p[3] >> 1) & 7;
  if (block_code == 0 || rate_code == 0x0F || channels > 10 || depth == 3 || (p[3] & 1)) return false;
  h->variable = (p[1] & 1) != 0;
  // The number, coded as UTF-8 is (up to 36 bits in 7 bytes).
  size_t at = 4;
  const unsigned char lead = p[at++];
  int more = 0;
  uint64_t v = 0;
  // A lead byte of FE carries no value bits, and its six followers give 36. That length is taken
  // only for sample numbers, since frame numbers end at 31 bits, the six-byte form.
  if (lead < 0x80) v = lead;
  else if ((lead & 0xE0) == 0xC0) v = lead & 0x1F, more = 1;
  else if ((lead & 0xF0) == 0xE0) v = lead & 0x0F, more = 2;
  else if ((lead & 0xF8) == 0xF0) v = lead & 0x07, more = 3;
  else if ((lead & 0xFC) == 0xF8) v = lead & 0x03, more = 4;
  else if ((lead & 0xFE) == 0xFC) v = lead & 0x01, more = 5;
  else if (lead == 0xFE && h->variable) v = 0, more = 6;
  else return false;
  for (int i = 0; i < more; ++i) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    v = (v << 6) | (p[at++] & 0x3F);
  }
  h->number = v;
  if (block_code == 1) h->block = 192;
  else if (block_code <= 5) h->block = 576u << (block_code - 2);
  else if (block_code == 6) {
    if (at >= n) return false;
    h->block = p[at++] + 1u;
  } else if (block_code == 7) {
    if (at + 1 >= n) return false;
    h->block = ((p[at] << 8) | p[at + 1]) + 1u;
    at += 2;
  } else {
    h->block = 256u << (block_code - 8);
  }
  if (rate_code == 12) at += 1;
  else if (rate_code == 13 || rate_code == 14) at += 2;
  // The rate bytes were stepped over without a bounds check, so `at` may lie past the end by now.
  // The CRC covers the bytes before it, from the sync code on.
  if (at >= n) return false;
  return Crc8(p, at) == p[at];
}

}  // namespace

bool FlacHoldsMoreThanItCounts(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  // An ID3v2 tag may come first.
  unsigned char head[10];
  int64_t at = ReadUpTo(fd, 0, head, sizeof head) == sizeof head
                   ? static_cast<int64_t>(Id3v2TagSize(head))
                   : 0;
  unsigned char magic[4];
  if (ReadUpTo(fd, at, magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0) return false;
  at += 4;
  // STREAMINFO first, then the other blocks up to the one marked last.
  unsigned char info[4 + 34];
  if (ReadUpTo(fd, at, info, sizeof info) != sizeof info || (info[0] & 0x7F) != 0) return false;
  const unsigned char *body = info + 4;
  const uint32_t min_block = (body[0] << 8) | body[1];
  const uint64_t total = (static_cast<uint64_t>(body[13] & 0x0F) << 32) | (uint64_t{body[14]} << 24) |
                         (uint64_t{body[15]} << 16) | (uint64_t{body[16]} << 8) | body[17];
  if (total == 0) return false;  // unknown: libsndfile reads to the end
  // STREAMINFO was read without moving `at`, so this walk begins at its header again and also
  // works when it is the only block. The limit bounds the number of reads on a long chain.
  for (int i = 0; i < kMostMetadataBlocks; ++i) {
    unsigned char block[4];
    if (ReadUpTo(fd, at, block, 4) != 4) return false;
    at += 4 + ((int64_t{block[1]} << 16) | (block[2] << 8) | block[3]);
    if (block[0] & 0x80) break;
  }
  if (at >= size) return false;
  // Starting no earlier than `at` keeps metadata, such as a picture's bytes, out of the search in
  // a short file.
  const int64_t from = size - at > static_cast<int64_t>(kTailBytes) ? size - static_cast<int64_t>(kTailBytes) : at;
  std::vector<unsigned char> tail(static_cast<size_t>(size - from));
  const size_t have = ReadUpTo(fd, from, tail.data(), tail.size());
  // Going backwards, the first header that parses is the one nearest the end, and bytes after the
  // last frame are passed over. When nothing was read, the loop body does not run.
  for (size_t i = have; i-- > 0;) {
    FrameHeader h;
    if (!ParseFrameHeader(tail.data() + i, have - i, &h)) continue;
    const uint64_t start = h.variable ? h.number : h.number * min_block;
    // With a total of 100000 and 4096-sample blocks, frame 24 starts at 98304. A last block of
    // 1696 ends exactly at the total and gives false; a full one ends at 102400 and gives true.
    return start + h.block > total;
  }
  return false;
}

}  // namespace Tormel::Vorna::Core::Media
