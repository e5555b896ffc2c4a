#include "library/flac_end.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace Tormel::Vorna::Core::Library {

namespace {


uint8_t Crc8(const uint8_t *p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

constexpr int kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                            22050, 24000, 32000,  44100,  48000, 96000};

// The first sample of the frame whose header starts at p (n bytes to the
// end of the buffer), given the stream's fixed block size; -1 when it is
// not a frame header of this stream.
int64_t FrameStart(const uint8_t *p, size_t n, int rate, int channels, int block) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return -1;
  const bool variable = p[1] & 1;
  const int bs_code = p[2] >> 4, sr_code = p[2] & 15, ch_code = p[3] >> 4;
  if (bs_code == 0 || sr_code == 15 || (p[3] & 1)) return -1;
  if (ch_code > 10 || (ch_code < 8 ? ch_code + 1 : 2) != channels) return -1;
  if (sr_code >= 1 && sr_code <= 11 && kRates[sr_code] != rate) return -1;
  // The frame or sample number, coded as UTF-8 is (up to 7 bytes).
  size_t at = 4;
  int extra = 0;
  uint64_t number = p[at];
  if (number < 0x80) {
  } else if ((number & 0xE0) == 0xC0) { number &= 0x1F; extra = 1;
  } else if ((number & 0xF0) == 0xE0) { number &= 0x0F; extra = 2;
  } else if ((number & 0xF8) == 0xF0) { number &= 0x07; extra = 3;
  } else if ((number & 0xFC) == 0xF8) { number &= 0x03; extra = 4;
  } else if ((number & 0xFE) == 0xFC) { number &= 0x01; extra = 5;
  } else if (number == 0xFE) { number = 0; extra = 6;
  } else { return -1; }
  ++at;
  for (int i = 0; i < extra; ++i, ++at) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return -1;
    number = (number << 6) | (p[at] & 0x3F);
  }
  at += bs_code == 6 ? 1 : bs_code == 7 ? 2 : 0;
  at += sr_code == 12 ? 1 : (sr_code == 13 || sr_code == 14) ? 2 : 0;
  if (at >= n || Crc8(p, at) != p[at]) return -1;
  return variable ? static_cast<int64_t>(number) : static_cast<int64_t>(number) * block;
}

}  // namespace

std::optional<int64_t> FlacLastFrameStart(const std::string &path, int rate, int channels) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  uint8_t head[12];
  if (!f || std::fread(head, 1, sizeof head, f.get()) != sizeof head ||
      std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)  // STREAMINFO comes first
    return std::nullopt;
  const int block = (head[8] << 8) | head[9];  // the minimum block size: every frame's but the last
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(f.get());
  // The last frame is nearly always in the last 16 KiB; a stream of large
  // blocks gets a second, longer look.
  for (const long tail_size : {16L * 1024, 256L * 1024}) {
    const long from = size > tail_size ? size - tail_size : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(size - from));
    if (std::fseek(f.get(), from, SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), f.get()) != tail.size())
      return std::nullopt;
    for (size_t i = tail.size(); i-- > 0;) {
      const int64_t start = FrameStart(&tail[i], tail.size() - i, rate, channels, block);
      if (start >= 0) return start;
    }
    if (from == 0) break;
  }
  return std::nullopt;
}

}  // namespace Tormel::Vorna::Core::Library
