// The x86 vector loops: 4 (SSE2), 8 (AVX2) or 16 (AVX-512F) neighbouring
// gaps at a time, each lane doing exactly what TruePeakScalar does for its
// gap. The sums are formed in passes over the taps with constant bounds
// (8, then 7 on SSE2 and AVX2; all 15 at once on AVX-512F), so the
// accumulators stay in registers; each sum still adds its terms j = 0
// first. A group of gaps is passed over whole when a bound of
// TruePeakTaps, cheapest first, stays under the peak so far for every
// lane; after each group computed, every lane takes the highest peak of
// any, so each skips against the real peak, not its own share of it.
// Each is compiled for its own instruction set with a target attribute,
// so the rest stays baseline; FMA is not among the targets, so no multiply
// and add are fused. The gaps left over after the last full vector go to
// the scalar loop, which gives the same bits.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {

namespace {
constexpr int kHalf = kTruePeakTaps / 2;
constexpr int kPass = 8;  // sums formed per pass over the taps
// Gaps per block: the block's magnitudes and sums of four fit in the
// first-level cache beside the taps.
constexpr size_t kBlock = 256;
constexpr size_t kWindow = kBlock + kTruePeakTaps - 1;
constexpr size_t kPadded = kWindow + 32;  // zeros past the window for whole-vector reads

// The largest magnitude in w[lo, hi] (hi - lo + 1 at least a vector), by
// whole vectors, the last one ending at hi.
__attribute__((target("sse2"))) inline float MaxAbsSse2(const float *w, int lo, int hi) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 m = _mm_andnot_ps(sign, _mm_loadu_ps(w + hi - 3));
  for (int i = lo; i + 3 < hi; i += 4) m = _mm_max_ps(m, _mm_andnot_ps(sign, _mm_loadu_ps(w + i)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(m);
}
// a[k] for k in [First, Last): the sums of TruePeakTaps over j >= J0, j = J0
// first, with constant bounds so they stay in registers.
template <int First, int Last, int J0 = 0>
__attribute__((target("sse2"))) inline void SumsSse2(const float *w, const TruePeakTaps &taps, __m128 *a) {
  {
    const __m128 lo = _mm_loadu_ps(w + J0), hi = _mm_loadu_ps(w + kTruePeakTaps - 1 - J0);
    const __m128 s = _mm_add_ps(lo, hi), d = _mm_sub_ps(lo, hi);
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k) a[k] = _mm_mul_ps(_mm_set1_ps(taps.c[J0][k]), (k % 2 ? d : s));
  }
  for (int j = J0 + 1; j < kHalf; ++j) {
    const __m128 lo = _mm_loadu_ps(w + j), hi = _mm_loadu_ps(w + kTruePeakTaps - 1 - j);
    const __m128 s = _mm_add_ps(lo, hi), d = _mm_sub_ps(lo, hi);
    const float *c = taps.c[j];
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k)
      a[k] = _mm_add_ps(a[k], _mm_mul_ps(_mm_set1_ps(c[k]), (k % 2 ? d : s)));
  }
}

// a[k] for k in [First, Last): the sums of TruePeakTaps over j >= J0, j = J0
// first, with constant bounds so they stay in registers.
template <int First, int Last, int J0 = 0>
__attribute__((target("avx2"))) inline void SumsAvx2(const float *w, const TruePeakTaps &taps, __m256 *a) {
  {
    const __m256 lo = _mm256_loadu_ps(w + J0), hi = _mm256_loadu_ps(w + kTruePeakTaps - 1 - J0);
    const __m256 s = _mm256_add_ps(lo, hi), d = _mm256_sub_ps(lo, hi);
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k) a[k] = _mm256_mul_ps(_mm256_set1_ps(taps.c[J0][k]), (k % 2 ? d : s));
  }
  for (int j = J0 + 1; j < kHalf; ++j) {
    const __m256 lo = _mm256_loadu_ps(w + j), hi = _mm256_loadu_ps(w + kTruePeakTaps - 1 - j);
    const __m256 s = _mm256_add_ps(lo, hi), d = _mm256_sub_ps(lo, hi);
    const float *c = taps.c[j];
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k)
      a[k] = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_set1_ps(c[k]), (k % 2 ? d : s)));
  }
}

// a[k] for k in [First, Last): the sums of TruePeakTaps over j >= J0, j = J0
// first, with constant bounds so they stay in registers.
template <int First, int Last, int J0 = 0>
__attribute__((target("avx512f"))) inline void SumsAvx512F(const float *w, const TruePeakTaps &taps, __m512 *a) {
  {
    const __m512 lo = _mm512_loadu_ps(w + J0), hi = _mm512_loadu_ps(w + kTruePeakTaps - 1 - J0);
    const __m512 s = _mm512_add_ps(lo, hi), d = _mm512_sub_ps(lo, hi);
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k) a[k] = _mm512_mul_ps(_mm512_set1_ps(taps.c[J0][k]), (k % 2 ? d : s));
  }
  for (int j = J0 + 1; j < kHalf; ++j) {
    const __m512 lo = _mm512_loadu_ps(w + j), hi = _mm512_loadu_ps(w + kTruePeakTaps - 1 - j);
    const __m512 s = _mm512_add_ps(lo, hi), d = _mm512_sub_ps(lo, hi);
    const float *c = taps.c[j];
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k)
      a[k] = _mm512_add_ps(a[k], _mm512_mul_ps(_mm512_set1_ps(c[k]), (k % 2 ? d : s)));
  }
}

// |x[q+j]| + |x[q+95-j]| for each gap q of the vector at w.
__attribute__((target("sse2"))) inline __m128 ReachSse2(const float *w, int j) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  return _mm_add_ps(_mm_andnot_ps(sign, _mm_loadu_ps(w + j)),
                    _mm_andnot_ps(sign, _mm_loadu_ps(w + kTruePeakTaps - 1 - j)));
}
// The group bound of TruePeakTaps for `lanes` gaps from w, given max_abs
// over a range of w: the inner samples are w[inner, lanes + 94 - inner],
// the window w[0, lanes + 94].
#define VORNA_GROUP_REACH(lanes, max_abs, w, taps)                                            \
  ([&] {                                                                                      \
    const float inner = max_abs(w, kTruePeakInner, lanes + kTruePeakTaps - 2 - kTruePeakInner); \
    const float window = std::max(inner, max_abs(w, 0, lanes + kTruePeakTaps - 2));           \
    return (inner * taps.inner + window * taps.outer) * kTruePeakBoundMargin + 1e-30f;        \
  }())
}  // namespace

// maxps gives its second operand when either is NaN: a NaN candidate
// leaves the running peak as it was, as the scalar loop does.
__attribute__((target("sse2"))) float TruePeakSse2(const float *x, size_t count,
                                                   const TruePeakTaps &taps, float peak) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 top = _mm_set1_ps(peak);
  size_t q = 0;
  for (; q + 4 <= count; q += 4) {
    const float *w = x + q;
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_set1_ps(VORNA_GROUP_REACH(4, MaxAbsSse2, w, taps)), top)) == 0xf)
      continue;
    __m128 outer = _mm_setzero_ps(), inner = _mm_setzero_ps();
    for (int j = 0; j < kTruePeakInner; ++j)
      outer = _mm_add_ps(outer, _mm_mul_ps(_mm_set1_ps(taps.bound[j]), ReachSse2(w, j)));
    for (int j = kTruePeakInner; j < kHalf; ++j)
      inner = _mm_add_ps(inner, _mm_mul_ps(_mm_set1_ps(taps.bound[j]), ReachSse2(w, j)));
    const __m128 margin = _mm_set1_ps(kTruePeakBoundMargin), tiny = _mm_set1_ps(1e-30f);
    const __m128 plain = _mm_add_ps(_mm_mul_ps(_mm_add_ps(outer, inner), margin), tiny);
    if (_mm_movemask_ps(_mm_cmple_ps(plain, top)) == 0xf) continue;
    __m128 a[kTruePeakSums];
    SumsSse2<0, kPass, kTruePeakInner>(w, taps, a);
    SumsSse2<kPass, kTruePeakSums, kTruePeakInner>(w, taps, a);
    __m128 centre = _mm_andnot_ps(sign, _mm_loadu_ps(w + kHalf - 1));
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      centre = _mm_max_ps(_mm_add_ps(_mm_andnot_ps(sign, a[k]), _mm_andnot_ps(sign, a[k + 1])), centre);
    centre = _mm_max_ps(_mm_andnot_ps(sign, a[kTruePeakSums - 1]), centre);
    const __m128 slack = _mm_mul_ps(inner, _mm_set1_ps(kTruePeakCentreSlack));
    const __m128 closer = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(centre, outer), slack), margin), tiny);
    if (_mm_movemask_ps(_mm_cmple_ps(closer, top)) == 0xf) continue;
    SumsSse2<0, kPass>(w, taps, a);
    SumsSse2<kPass, kTruePeakSums>(w, taps, a);
    top = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(w + kHalf - 1)), top);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      top = _mm_max_ps(_mm_add_ps(_mm_andnot_ps(sign, a[k]), _mm_andnot_ps(sign, a[k + 1])), top);
    top = _mm_max_ps(_mm_andnot_ps(sign, a[kTruePeakSums - 1]), top);
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm_max_ps(top, _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, top);
  for (float v : lanes)
    if (v > peak) peak = v;
  return TruePeakScalar(x + q, count - q, taps, peak);
}

// Adds the terms j in [J0, J1) to the sums a[k], k in [First, Last), already begun.
template <int First, int Last, int J0, int J1>
__attribute__((target("avx2"))) inline void MoreSumsAvx2(const float *w, const TruePeakTaps &taps, __m256 *a) {
  for (int j = J0; j < J1; ++j) {
    const __m256 lo = _mm256_loadu_ps(w + j), hi = _mm256_loadu_ps(w + kTruePeakTaps - 1 - j);
    const __m256 s = _mm256_add_ps(lo, hi), d = _mm256_sub_ps(lo, hi);
    const float *c = taps.c[j];
#pragma GCC unroll 16
    for (int k = First; k < Last; ++k)
      a[k] = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_set1_ps(c[k]), (k % 2 ? d : s)));
  }
}

// The larger of |s| + |d| over the pairs, |H| and `own`.
__attribute__((target("avx2"))) inline __m256 PointsAvx2(const __m256 *a, __m256 own) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (int k = 0; k + 1 < kTruePeakSums; k += 2)
    own = _mm256_max_ps(_mm256_add_ps(_mm256_andnot_ps(sign, a[k]), _mm256_andnot_ps(sign, a[k + 1])), own);
  return _mm256_max_ps(_mm256_andnot_ps(sign, a[kTruePeakSums - 1]), own);
}

__attribute__((target("avx2"))) inline bool AllAtMostAvx2(__m256 a, __m256 b) {
  return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_LE_OQ)) == 0xff;
}

// As TruePeakAvx512F, 8 gaps at a time, the sums in two passes so the
// accumulators fit the 16 registers.
__attribute__((target("avx2"))) float TruePeakAvx2(const float *x, size_t count,
                                                   const TruePeakTaps &taps, float peak) {
  alignas(32) float mag[kPadded];
  alignas(32) float four[kPadded];
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 margin = _mm256_set1_ps(kTruePeakBoundMargin), tiny = _mm256_set1_ps(1e-30f);
  const __m256 slack = _mm256_set1_ps(kTruePeakCentreSlack);
  const __m256 whole = _mm256_set1_ps(taps.inner + taps.outer);
  __m256 top = _mm256_set1_ps(peak);
  size_t q = 0;
  while (q + 8 <= count) {
    const size_t gaps = std::min(kBlock, (count - q) / 8 * 8);
    const size_t span = gaps + kTruePeakTaps - 1;
    const float *xb = x + q;
    __m256 loudest = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= span; i += 8) {
      const __m256 m = _mm256_andnot_ps(sign, _mm256_loadu_ps(xb + i));
      _mm256_storeu_ps(mag + i, m);
      loudest = _mm256_max_ps(m, loudest);
    }
    for (; i < span; ++i) {
      mag[i] = std::fabs(xb[i]);
      loudest = _mm256_max_ps(_mm256_set1_ps(mag[i]), loudest);
    }
    if (AllAtMostAvx2(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(loudest, whole), margin), tiny), top)) {
      q += gaps;
      continue;
    }
    for (size_t z = span; z < kPadded; ++z) mag[z] = 0;
    for (i = 0; i + 3 < span; i += 8)
      _mm256_storeu_ps(four + i, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(mag + i),
                                                                           _mm256_loadu_ps(mag + i + 1)),
                                                             _mm256_loadu_ps(mag + i + 2)),
                                               _mm256_loadu_ps(mag + i + 3)));
    for (size_t g = 0; g < gaps; g += 8) {
      const float *w = xb + g, *m = mag + g, *f = four + g;
      __m256 loud = _mm256_loadu_ps(m + kTruePeakTaps - 1);
      for (int k = 0; k < kTruePeakTaps - 1; k += 8) loud = _mm256_max_ps(_mm256_loadu_ps(m + k), loud);
      if (AllAtMostAvx2(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(loud, whole), margin), tiny), top)) continue;
      __m256 outer = _mm256_setzero_ps(), middle = _mm256_setzero_ps(), centre4 = _mm256_setzero_ps();
      for (int t = 0; t < kTruePeakQuads; ++t)
        outer = _mm256_add_ps(outer, _mm256_mul_ps(_mm256_set1_ps(taps.quad[t]),
                                                   _mm256_add_ps(_mm256_loadu_ps(f + 4 * t),
                                                                 _mm256_loadu_ps(f + kTruePeakTaps - 4 - 4 * t))));
      for (int j = kTruePeakInner; j < kHalf - 4; ++j)
        middle = _mm256_add_ps(middle, _mm256_mul_ps(_mm256_set1_ps(taps.bound[j]),
                                                     _mm256_add_ps(_mm256_loadu_ps(m + j),
                                                                   _mm256_loadu_ps(m + kTruePeakTaps - 1 - j))));
      for (int j = kHalf - 4; j < kHalf; ++j)
        centre4 = _mm256_add_ps(centre4, _mm256_mul_ps(_mm256_set1_ps(taps.bound[j]),
                                                       _mm256_add_ps(_mm256_loadu_ps(m + j),
                                                                     _mm256_loadu_ps(m + kTruePeakTaps - 1 - j))));
      const __m256 plain =
          _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(outer, middle), centre4), margin), tiny);
      if (AllAtMostAvx2(plain, top)) continue;
      const __m256 own = _mm256_loadu_ps(m + kHalf - 1);
      __m256 a[kTruePeakSums];
      SumsAvx2<0, kPass, kHalf - 4>(w, taps, a);
      SumsAvx2<kPass, kTruePeakSums, kHalf - 4>(w, taps, a);
      const __m256 near4 = _mm256_add_ps(
          _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(PointsAvx2(a, own), outer), middle),
                                      _mm256_mul_ps(centre4, slack)),
                        margin),
          tiny);
      if (AllAtMostAvx2(near4, top)) continue;
      MoreSumsAvx2<0, kPass, kTruePeakInner, kHalf - 4>(w, taps, a);
      MoreSumsAvx2<kPass, kTruePeakSums, kTruePeakInner, kHalf - 4>(w, taps, a);
      const __m256 near8 = _mm256_add_ps(
          _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(PointsAvx2(a, own), outer),
                                      _mm256_mul_ps(_mm256_add_ps(middle, centre4), slack)),
                        margin),
          tiny);
      if (AllAtMostAvx2(near8, top)) continue;
      SumsAvx2<0, kPass>(w, taps, a);
      SumsAvx2<kPass, kTruePeakSums>(w, taps, a);
      top = PointsAvx2(a, _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(w + kHalf - 1)), top));
      top = _mm256_max_ps(top, _mm256_permute2f128_ps(top, top, 1));
      top = _mm256_max_ps(top, _mm256_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 3, 2)));
      top = _mm256_max_ps(top, _mm256_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 0, 1)));
    }
    q += gaps;
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, top);
  for (float v : lanes)
    if (v > peak) peak = v;
  return TruePeakScalar(x + q, count - q, taps, peak);
}

// AVX-512F has no float and-not (that is DQ); its abs clears the same bit.
// GCC 12 takes the placeholder inside _mm512_max_ps for an uninitialised
// read (it is never read: the mask is all ones).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace {

// Adds the terms j in [J0, J1) to the sums a[k] already begun.
template <int J0, int J1>
__attribute__((target("avx512f"))) inline void MoreSumsAvx512F(const float *w, const TruePeakTaps &taps,
                                                              __m512 *a) {
  for (int j = J0; j < J1; ++j) {
    const __m512 lo = _mm512_loadu_ps(w + j), hi = _mm512_loadu_ps(w + kTruePeakTaps - 1 - j);
    const __m512 s = _mm512_add_ps(lo, hi), d = _mm512_sub_ps(lo, hi);
    const float *c = taps.c[j];
#pragma GCC unroll 16
    for (int k = 0; k < kTruePeakSums; ++k)
      a[k] = _mm512_add_ps(a[k], _mm512_mul_ps(_mm512_set1_ps(c[k]), (k % 2 ? d : s)));
  }
}

// The larger of |s| + |d| over the pairs, |H| and the sample's own magnitude.
__attribute__((target("avx512f"))) inline __m512 PointsAvx512F(const __m512 *a, __m512 own) {
  for (int k = 0; k + 1 < kTruePeakSums; k += 2)
    own = _mm512_max_ps(_mm512_add_ps(_mm512_abs_ps(a[k]), _mm512_abs_ps(a[k + 1])), own);
  return _mm512_max_ps(_mm512_abs_ps(a[kTruePeakSums - 1]), own);
}

}  // namespace

// Per block of kBlock gaps: the magnitudes of its window once (and their
// largest, which passes over a quiet block whole), the sums of four
// neighbouring magnitudes; then per 16 gaps the bounds from cheapest to
// closest, and every point only where all of them fail.
__attribute__((target("avx512f"))) float TruePeakAvx512F(const float *x, size_t count,
                                                   const TruePeakTaps &taps, float peak) {
  alignas(64) float mag[kPadded];
  alignas(64) float four[kPadded];
  const __m512 margin = _mm512_set1_ps(kTruePeakBoundMargin), tiny = _mm512_set1_ps(1e-30f);
  const __m512 slack = _mm512_set1_ps(kTruePeakCentreSlack);
  const __m512 whole = _mm512_set1_ps(taps.inner + taps.outer);
  __m512 top = _mm512_set1_ps(peak);
  size_t q = 0;
  while (q + 16 <= count) {
    const size_t gaps = std::min(kBlock, (count - q) / 16 * 16);
    const size_t span = gaps + kTruePeakTaps - 1;
    const float *xb = x + q;
    __m512 loudest = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 16 <= span; i += 16) {
      const __m512 m = _mm512_abs_ps(_mm512_loadu_ps(xb + i));
      _mm512_storeu_ps(mag + i, m);
      loudest = _mm512_max_ps(m, loudest);
    }
    float block_max = _mm512_reduce_max_ps(loudest);
    for (; i < span; ++i) {
      mag[i] = std::fabs(xb[i]);
      if (mag[i] > block_max) block_max = mag[i];
    }
    const float running = _mm512_cvtss_f32(top);
    if ((block_max * (taps.inner + taps.outer)) * kTruePeakBoundMargin + 1e-30f <= running) {
      q += gaps;
      continue;
    }
    for (size_t z = span; z < kPadded; ++z) mag[z] = 0;
    for (i = 0; i + 3 < span; i += 16)
      _mm512_storeu_ps(four + i, _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_loadu_ps(mag + i),
                                                                           _mm512_loadu_ps(mag + i + 1)),
                                                             _mm512_loadu_ps(mag + i + 2)),
                                               _mm512_loadu_ps(mag + i + 3)));
    for (size_t g = 0; g < gaps; g += 16) {
      const float *w = xb + g, *m = mag + g, *f = four + g;
      // The group's loudest sample times every tap's bound, lane by lane
      // (all lanes under the peak: so is their largest).
      __m512 loud = _mm512_loadu_ps(m + kTruePeakTaps - 1);
      for (int k = 0; k < kTruePeakTaps - 1; k += 16) loud = _mm512_max_ps(_mm512_loadu_ps(m + k), loud);
      if (_mm512_cmp_ps_mask(_mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(loud, whole), margin), tiny), top,
                             _CMP_LE_OQ) == 0xffff)
        continue;
      // The plain bound: outer taps by fours, the rest one by one, the
      // four innermost apart for the closer bounds.
      __m512 outer = _mm512_setzero_ps(), middle = _mm512_setzero_ps(), centre4 = _mm512_setzero_ps();
      for (int t = 0; t < kTruePeakQuads; ++t)
        outer = _mm512_add_ps(outer, _mm512_mul_ps(_mm512_set1_ps(taps.quad[t]),
                                                   _mm512_add_ps(_mm512_loadu_ps(f + 4 * t),
                                                                 _mm512_loadu_ps(f + kTruePeakTaps - 4 - 4 * t))));
      for (int j = kTruePeakInner; j < kHalf - 4; ++j)
        middle = _mm512_add_ps(middle, _mm512_mul_ps(_mm512_set1_ps(taps.bound[j]),
                                                     _mm512_add_ps(_mm512_loadu_ps(m + j),
                                                                   _mm512_loadu_ps(m + kTruePeakTaps - 1 - j))));
      for (int j = kHalf - 4; j < kHalf; ++j)
        centre4 = _mm512_add_ps(centre4, _mm512_mul_ps(_mm512_set1_ps(taps.bound[j]),
                                                       _mm512_add_ps(_mm512_loadu_ps(m + j),
                                                                     _mm512_loadu_ps(m + kTruePeakTaps - 1 - j))));
      const __m512 plain =
          _mm512_add_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(outer, middle), centre4), margin), tiny);
      if (_mm512_cmp_ps_mask(plain, top, _CMP_LE_OQ) == 0xffff) continue;
      const __m512 own = _mm512_loadu_ps(m + kHalf - 1);
      __m512 a[kTruePeakSums];
      SumsAvx512F<0, kTruePeakSums, kHalf - 4>(w, taps, a);
      const __m512 near4 = _mm512_add_ps(
          _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(PointsAvx512F(a, own), outer), middle),
                                      _mm512_mul_ps(centre4, slack)),
                        margin),
          tiny);
      if (_mm512_cmp_ps_mask(near4, top, _CMP_LE_OQ) == 0xffff) continue;
      MoreSumsAvx512F<kTruePeakInner, kHalf - 4>(w, taps, a);
      const __m512 near8 = _mm512_add_ps(
          _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(PointsAvx512F(a, own), outer),
                                      _mm512_mul_ps(_mm512_add_ps(middle, centre4), slack)),
                        margin),
          tiny);
      if (_mm512_cmp_ps_mask(near8, top, _CMP_LE_OQ) == 0xffff) continue;
      SumsAvx512F<0, kTruePeakSums>(w, taps, a);
      top = PointsAvx512F(a, _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(w + kHalf - 1)), top));
      top = _mm512_set1_ps(_mm512_reduce_max_ps(top));
    }
    q += gaps;
  }
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, top);
  for (float v : lanes)
    if (v > peak) peak = v;
  return TruePeakScalar(x + q, count - q, taps, peak);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace Tormel::Vorna::Core::Audio

#endif
