// The inner loops behind TruePeakMeter, one per vector unit, and the choice
// among them.
//
// A kernel reads x[0, count + kTruePeakTaps - 1) of one channel and returns
// the larger of `peak` and the magnitudes of the points of the gaps
// q = 0..count-1: the sample x[q + 47] itself and the 15 points after it
// towards x[q + 48], each interpolated from x[q, q + 96).
//
// The filter is symmetric, which halves the multiplies: with
// S_j = x[q+j] + x[q+95-j] and D_j = x[q+j] - x[q+95-j] (j < 48), the
// points p/16 and (16-p)/16 of the way are (s + d) and (s - d) for
// s = sum A_p,j S_j and d = sum B_p,j D_j (A, B the halved sums and
// differences of mirrored taps), so the larger of their magnitudes is
// |s| + |d|; the half-way point is sum H_j S_j. Every kernel forms each of
// these with the same float operations in the same order, j = 0 first, no
// fused multiply-add (-ffp-contract=off), so all return the same bits. A
// NaN point never replaces the peak.
#ifndef VORNA_AUDIO_TRUE_PEAK_KERNELS_H_
#define VORNA_AUDIO_TRUE_PEAK_KERNELS_H_

#include <cstddef>
#include <span>

#include "audio/true_peak.h"

namespace Tormel::Vorna::Core::Audio {

// Sums a point is formed from: A_p and B_p for p = 1..7, then H.
constexpr int kTruePeakSums = kTruePeakPhases - 1;
static_assert(kTruePeakPhases % 2 == 0 && kTruePeakTaps % 2 == 0, "mirrored phases and taps");

// Per j < 48: A1, B1, ..., A7, B7, H and a pad, so a row is 64 bytes.
// bound[j] is at least the magnitude of x[q+j]'s and x[q+95-j]'s weight
// in any point (the sample's own included), so
//   sum bound_j (|x[q+j]| + |x[q+95-j]|) * kTruePeakBoundMargin
// is above every point of the gap as the kernels compute it (the margin
// covers their rounding, a few parts in a million): a gap whose bound does
// not reach the peak so far cannot raise it, and is passed over. Most
// gaps of music are, which keeps the filter's length nearly free; the
// answer is the same bits as if each were computed.
//
// Before that, the SSE2 kernel tries a cheaper bound for its group
// of gaps: with Mc the largest magnitude among the samples any gap of the
// group weighs by bound[j], j >= kTruePeakInner, and Mo the largest in the
// group's whole window, Mc * inner + Mo * outer (the sums of 2 bound[j]
// over those j and the rest) is above every gap's bound. The AVX2 and
// AVX-512F kernels use Mo * (inner + outer), first for a block of 256 gaps
// and then for each vector of gaps: taken lane by lane, it needs no
// reduction across the vector.
//
// After every gap's own bound, a closer one where that fails: the central
// taps' sums (j >= kTruePeakInner) with their signs, the rest by bound, so
// |s| + |d| of a point is at most |s'| + |d'| + sum_(j < kTruePeakInner)
// bound_j (|x[q+j]| + |x[q+95-j]|) for its central sums s', d' (the
// half-way point and the sample alike). The central taps carry most of the
// weight and their terms cancel, as the whole sum's do, so this passes
// nearly every gap of steady material that the plain bound does not, for
// an eighth of the multiplies of computing the gap. kTruePeakCentreSlack
// of the central taps' bound covers the rounding of s' and d', whose
// terms can cancel to nothing.
constexpr int kTruePeakInner = kTruePeakTaps / 2 - 8;
constexpr float kTruePeakCentreSlack = 0x1p-12f;
//
// The AVX2 and AVX-512F kernels take the magnitudes of a block's samples
// once and bound the outer taps four at a time: quad[t], the largest
// bound[j] of j = 4t..4t+3, times the sum of those four samples'
// magnitudes on each side. Their closer bound comes in two steps: the four
// innermost taps with their signs first, then the four before them, each
// step's other taps by bound. On loud, limited masters most gaps need a
// closer bound, and the first step settles three in four of them for half
// the multiplies.
constexpr int kTruePeakQuads = kTruePeakInner / 4;
static_assert(kTruePeakInner % 4 == 0, "outer taps in fours");
struct TruePeakTaps {
  alignas(64) float c[kTruePeakTaps / 2][kTruePeakSums + 1];
  alignas(64) float bound[kTruePeakTaps / 2];
  float quad[kTruePeakQuads];
  float inner, outer;
};
constexpr float kTruePeakBoundMargin = 1.0f + 0x1p-10f;

// The filter's taps, designed once.
const TruePeakTaps &TruePeakFilter();

using TruePeakFn = float (*)(const float *x, size_t count, const TruePeakTaps &taps, float peak);

struct TruePeakKernel {
  const char *name;  // "scalar", "sse2", "avx2", "avx512f"
  TruePeakFn run;
  bool supported;  // the CPU (and OS) can run it
};

float TruePeakScalar(const float *x, size_t count, const TruePeakTaps &taps, float peak);
#if defined(__x86_64__) || defined(__i386__)
float TruePeakSse2(const float *x, size_t count, const TruePeakTaps &taps, float peak);
float TruePeakAvx2(const float *x, size_t count, const TruePeakTaps &taps, float peak);
float TruePeakAvx512F(const float *x, size_t count, const TruePeakTaps &taps, float peak);
#endif

// Every kernel built in, narrowest first, with whether this CPU runs it.
std::span<const TruePeakKernel> TruePeakKernels();

// The widest kernel this CPU runs.
const TruePeakKernel &BestTruePeakKernel();

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_TRUE_PEAK_KERNELS_H_
