// The Opus output-gain rewrite on any bytes: it must not crash, and a file
// it accepts must come out as valid Ogg pages that it accepts again, and
// that the opposite gain turns back into the same header gain.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/opus_output_gain.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace {

[[noreturn]] void Fail(const char *what) {
  std::printf("MISMATCH: %s\n", what);
  std::fflush(stdout);
  std::abort();
}

std::string Rewrite(std::span<const unsigned char> in, int steps, std::vector<unsigned char> *out,
                    Media::OpusGainChange *change) {
  out->clear();
  return Media::RewriteOpusOutputGain(
      in, steps,
      [out](const unsigned char *p, size_t n) {
        out->insert(out->end(), p, p + n);
        return true;
      },
      change);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int steps = static_cast<int16_t>(data[0] | data[1] << 8);
  std::vector<unsigned char> once, twice;
  Media::OpusGainChange a, b;
  if (!Rewrite({data + 2, size - 2}, steps, &once, &a).empty()) return 0;
  if (a.new_gain != a.old_gain + steps) Fail("the header gain moved by another amount");
  if (!Rewrite(once, -steps, &twice, &b).empty()) Fail("its own output is refused");
  if (b.new_gain != a.old_gain || b.tags_adjusted != a.tags_adjusted)
    Fail("the opposite gain does not give back the header gain");
  return 0;
}
