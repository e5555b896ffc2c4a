// The MP3 global_gain rewrite on any bytes: it must not crash, and a file
// it scans it rewrites to the same length, every byte outside the frames'
// header and side information (at most 38 bytes a frame) copied as it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/mp3_global_gain.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

[[noreturn]] void Fail(const char *what) {
  std::printf("MISMATCH: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int steps = static_cast<int8_t>(data[0]) % 16;
  const std::span<const unsigned char> in{data + 1, size - 1};
  Media::Mp3GainScan before;
  if (!Media::ScanMp3GlobalGain(in, &before).empty()) return 0;
  std::vector<unsigned char> out;
  size_t limited = 0;
  const std::string e = Media::RewriteMp3GlobalGain(
      in, steps,
      [&](const unsigned char *p, size_t n) {
        const bool copied = p >= in.data() && p + n <= in.data() + in.size() &&
                            static_cast<size_t>(p - in.data()) == out.size();
        if (!copied && n > 38) Fail("more than a frame's header and side information changed");
        out.insert(out.end(), p, p + n);
        return true;
      },
      &limited);
  if (!e.empty()) Fail("a scanned file is refused");
  if (out.size() != in.size()) Fail("the length changed");
  return 0;
}
