#include "audio/pcm_gain.h"

#include <cmath>

#include "host/host_math.h"

namespace Tormel::Vorna::Core::Audio {
namespace {

// `v` in codes of a `bits`-bit encoding, rounded and clipped, back in the
// top bits of an int32_t.
inline int32_t ToCode(double v, int bits, uint64_t *clipped) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double lo = -scale, hi = scale - 1;
  double code;
  if (v >= lo - 0.5 && v < hi + 0.5) {
    code = static_cast<double>(std::llrint(v));
  } else {
    ++*clipped;
    code = v > 0 ? hi : (v < 0 ? lo : 0);
  }
  return static_cast<int32_t>(static_cast<int64_t>(code) * (int64_t{1} << (32 - bits)));
}

}  // namespace

double GainFactor(double db, double volume) { return Runtime::Math::Pow(10.0, db / 20.0) * volume; }

uint64_t ScaleIntegerCodes(const int32_t *in, int32_t *out, size_t n, double factor, int bits) {
  // In units of the output's codes: in[i] / 2^(32 - bits). Exact: a power
  // of two, and an int32 fits a double's 53 bits.
  const double unit = std::ldexp(factor, bits - 32);
  uint64_t clipped = 0;
  for (size_t i = 0; i < n; ++i) out[i] = ToCode(static_cast<double>(in[i]) * unit, bits, &clipped);
  return clipped;
}

uint64_t FloatsToIntegerCodes(const float *in, int32_t *out, size_t n, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  uint64_t clipped = 0;
  for (size_t i = 0; i < n; ++i) out[i] = ToCode(static_cast<double>(in[i]) * scale, bits, &clipped);
  return clipped;
}

}  // namespace Tormel::Vorna::Core::Audio
