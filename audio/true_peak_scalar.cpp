#include <cmath>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {

float TruePeakScalar(const float *x, size_t count, const TruePeakTaps &taps, float peak) {
  constexpr int kHalf = kTruePeakTaps / 2;
  for (size_t q = 0; q < count; ++q) {
    const float *w = x + q;
    float bound = 0;
    for (int j = 0; j < kHalf; ++j)
      bound += taps.bound[j] * (std::fabs(w[j]) + std::fabs(w[kTruePeakTaps - 1 - j]));
    // Not taken for NaN or infinity: those gaps are computed.
    if (bound * kTruePeakBoundMargin + 1e-30f <= peak) continue;
    float a[kTruePeakSums];
    for (int j = 0; j < kHalf; ++j) {
      const float s = w[j] + w[kTruePeakTaps - 1 - j];
      const float d = w[j] - w[kTruePeakTaps - 1 - j];
      const float *c = taps.c[j];
      for (int k = 0; k < kTruePeakSums; ++k) {
        const float p = c[k] * (k % 2 ? d : s);
        a[k] = j == 0 ? p : a[k] + p;
      }
    }
    // The same candidates as the vector kernels; a comparison with NaN is
    // false, so a NaN never becomes the peak.
    if (std::fabs(w[kHalf - 1]) > peak) peak = std::fabs(w[kHalf - 1]);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2) {
      const float v = std::fabs(a[k]) + std::fabs(a[k + 1]);
      if (v > peak) peak = v;
    }
    if (std::fabs(a[kTruePeakSums - 1]) > peak) peak = std::fabs(a[kTruePeakSums - 1]);
  }
  return peak;
}

}  // namespace Tormel::Vorna::Core::Audio
