// Gain on integer PCM codes, and the rounding of scaled samples to codes.
//
//   int32_t codes[n];                       // as sf_readf_int gives them
//   uint64_t clipped = ScaleIntegerCodes(codes, codes, n, GainFactor(-3, 1), 32);
//
// Codes travel in the top `bits` of an int32_t (libsndfile's int
// convention: full scale is 2^31 whatever the encoding). Floats hold 24
// bits, so 32-bit samples scaled in float lose their low 8 bits; here the
// product is formed in double (53 bits), so every output code is the
// exact product rounded to the nearest (ties to even): within half a code,
// and a factor of 1 gives back every code. Codes beyond the encoding's
// range are clipped to its edge and counted. No allocation, no lock.
#ifndef VORNA_AUDIO_PCM_GAIN_H_
#define VORNA_AUDIO_PCM_GAIN_H_

#include <cstddef>
#include <cstdint>

namespace Tormel::Vorna::Core::Audio {

// 10^(db/20) * volume, as ApplyGain computes it, in double.
double GainFactor(double db, double volume);

// out[i] = in[i] * factor, rounded to a `bits`-bit code (8..32) and placed
// in the top `bits` of the int; `in` and `out` may be the same array.
// Returns how many were clipped.
uint64_t ScaleIntegerCodes(const int32_t *in, int32_t *out, size_t n, double factor, int bits);

// Scaled floats (full scale +-1.0) to `bits`-bit codes the same way. NaN,
// which no integer holds, becomes silence and counts as clipped.
// libsndfile's own float-to-integer path is no substitute: without
// clipping it scales by 2^(bits-1) - 1, so 0 dB would not give back the
// input's codes, and with clipping it rounds toward minus infinity.
uint64_t FloatsToIntegerCodes(const float *in, int32_t *out, size_t n, int bits);

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_PCM_GAIN_H_
