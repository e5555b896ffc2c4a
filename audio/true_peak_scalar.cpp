/*
 * Takes one channel's gaps in order through up to three stages: a bound from magnitudes alone, a
 * closer one from the signed central taps, then every point. The peak carries from gap to gap, so
 * a loud gap lets quieter later ones be passed over early.
 */
#include <algorithm>
#include <cmath>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {

float TruePeakScalar(const float *x, size_t count, const TruePeakTaps &taps, float peak) {
  constexpr int kHalf = kTruePeakTaps / 2;
  for (size_t q = 0; q < count; ++q) {
    const float *w = x + q;
    float outer = 0, inner = 0;
    for (int j = 0; j < kTruePeakInner; ++j)
      outer += taps.bound[j] * (std::fabs(w[j]) + std::fabs(w[kTruePeakTaps - 1 - j]));
    // Summed apart from outer because the closer bound reuses outer whole but only a small
    // fraction of this.
    for (int j = kTruePeakInner; j < kHalf; ++j)
      inner += taps.bound[j] * (std::fabs(w[j]) + std::fabs(w[kTruePeakTaps - 1 - j]));
    // Neither is taken for NaN or infinity: those gaps are computed.
    if ((outer + inner) * kTruePeakBoundMargin + 1e-30f <= peak) continue;
    float a[kTruePeakSums];
    for (int j = kTruePeakInner; j < kHalf; ++j) {
      const float s = w[j] + w[kTruePeakTaps - 1 - j];
      const float d = w[j] - w[kTruePeakTaps - 1 - j];
      for (int k = 0; k < kTruePeakSums; ++k) {
        const float p = taps.c[j][k] * (k % 2 ? d : s);
        a[k] = j == kTruePeakInner ? p : a[k] + p;
      }
    }
    float centre = std::fabs(w[kHalf - 1]);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      centre = std::max(centre, std::fabs(a[k]) + std::fabs(a[k + 1]));
    centre = std::max(centre, std::fabs(a[kTruePeakSums - 1]));
    if ((centre + outer + inner * kTruePeakCentreSlack) * kTruePeakBoundMargin + 1e-30f <= peak) continue;
    // Starts again from j = 0 instead of adding the outer taps to the central sums: another order
    // would round differently and break the match with the vector kernels.
    for (int j = 0; j < kHalf; ++j) {
      const float s = w[j] + w[kTruePeakTaps - 1 - j];
      const float d = w[j] - w[kTruePeakTaps - 1 - j];
      const float *c = taps.c[j];
      for (int k = 0; k < kTruePeakSums; ++k) {
        // Even k takes the sum, odd k the difference; k = 14, the half-way point, is even.
        const float p = c[k] * (k % 2 ? d : s);
        a[k] = j == 0 ? p : a[k] + p;
      }
    }
    // The same candidates as the vector kernels; a comparison with NaN is
    // false, so a NaN never becomes the peak.
    if (std::fabs(w[kHalf - 1]) > peak) peak = std::fabs(w[kHalf - 1]);
    // The last pair is a[12] and a[13]; a[14] has no partner and is compared alone.
    for (int k = 0; k + 1 < kTruePeakSums; k += 2) {
      const float v = std::fabs(a[k]) + std::fabs(a[k + 1]);
      if (v > peak) peak = v;
    }
    if (std::fabs(a[kTruePeakSums - 1]) > peak) peak = std::fabs(a[kTruePeakSums - 1]);
  }
  return peak;
}

}  // namespace Tormel::Vorna::Core::Audio
