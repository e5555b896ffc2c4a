// The x86 vector loops: 4 (SSE2), 8 (AVX2) or 16 (AVX-512F) neighbouring
// gaps at a time, each lane doing exactly what TruePeakScalar does for its
// gap. The sums are formed in two passes over the taps (8, then 7), so
// the accumulators stay in registers on SSE2 and AVX2 too; each sum still
// adds its terms j = 0 first. Groups of gaps whose bound (see
// TruePeakTaps) stays under every lane's peak are passed over whole. Each is
// compiled for its own instruction set with a target attribute, so the rest
// stays baseline; FMA is not among the targets, so no multiply and add are
// fused. The gaps left over after the last full vector go to the scalar
// loop, which gives the same bits.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {

namespace {
constexpr int kHalf = kTruePeakTaps / 2;
constexpr int kPass = 8;  // sums formed per pass over the taps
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
    __m128 bound = _mm_setzero_ps();
    for (int j = 0; j < kHalf; ++j) {
      const __m128 m = _mm_add_ps(_mm_andnot_ps(sign, _mm_loadu_ps(w + j)),
                                _mm_andnot_ps(sign, _mm_loadu_ps(w + kTruePeakTaps - 1 - j)));
      bound = _mm_add_ps(bound, _mm_mul_ps(_mm_set1_ps(taps.bound[j]), m));
    }
    const __m128 reach = _mm_add_ps(_mm_mul_ps(bound, _mm_set1_ps(kTruePeakBoundMargin)),
                                _mm_set1_ps(1e-30f));
    if (_mm_movemask_ps(_mm_cmple_ps(reach, top)) == 0xf) continue;
    __m128 a[kTruePeakSums];
    for (int first = 0; first < kTruePeakSums; first += kPass) {
      const int last = first + kPass < kTruePeakSums ? first + kPass : kTruePeakSums;
      for (int j = 0; j < kHalf; ++j) {
        const __m128 lo = _mm_loadu_ps(w + j), hi = _mm_loadu_ps(w + kTruePeakTaps - 1 - j);
        const __m128 s = _mm_add_ps(lo, hi), d = _mm_sub_ps(lo, hi);
        const float *c = taps.c[j];
        for (int k = first; k < last; ++k) {
          const __m128 p = _mm_mul_ps(_mm_set1_ps(c[k]), (k % 2 ? d : s));
          a[k] = j == 0 ? p : _mm_add_ps(a[k], p);
        }
      }
    }
    top = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(w + kHalf - 1)), top);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      top = _mm_max_ps(_mm_add_ps(_mm_andnot_ps(sign, a[k]), _mm_andnot_ps(sign, a[k + 1])), top);
    top = _mm_max_ps(_mm_andnot_ps(sign, a[kTruePeakSums - 1]), top);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, top);
  for (float v : lanes)
    if (v > peak) peak = v;
  return TruePeakScalar(x + q, count - q, taps, peak);
}

__attribute__((target("avx2"))) float TruePeakAvx2(const float *x, size_t count,
                                                   const TruePeakTaps &taps, float peak) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 top = _mm256_set1_ps(peak);
  size_t q = 0;
  for (; q + 8 <= count; q += 8) {
    const float *w = x + q;
    __m256 bound = _mm256_setzero_ps();
    for (int j = 0; j < kHalf; ++j) {
      const __m256 m = _mm256_add_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(w + j)),
                                _mm256_andnot_ps(sign, _mm256_loadu_ps(w + kTruePeakTaps - 1 - j)));
      bound = _mm256_add_ps(bound, _mm256_mul_ps(_mm256_set1_ps(taps.bound[j]), m));
    }
    const __m256 reach = _mm256_add_ps(_mm256_mul_ps(bound, _mm256_set1_ps(kTruePeakBoundMargin)),
                                _mm256_set1_ps(1e-30f));
    if (_mm256_movemask_ps(_mm256_cmp_ps(reach, top, _CMP_LE_OQ)) == 0xff) continue;
    __m256 a[kTruePeakSums];
    for (int first = 0; first < kTruePeakSums; first += kPass) {
      const int last = first + kPass < kTruePeakSums ? first + kPass : kTruePeakSums;
      for (int j = 0; j < kHalf; ++j) {
        const __m256 lo = _mm256_loadu_ps(w + j), hi = _mm256_loadu_ps(w + kTruePeakTaps - 1 - j);
        const __m256 s = _mm256_add_ps(lo, hi), d = _mm256_sub_ps(lo, hi);
        const float *c = taps.c[j];
        for (int k = first; k < last; ++k) {
          const __m256 p = _mm256_mul_ps(_mm256_set1_ps(c[k]), (k % 2 ? d : s));
          a[k] = j == 0 ? p : _mm256_add_ps(a[k], p);
        }
      }
    }
    top = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(w + kHalf - 1)), top);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      top = _mm256_max_ps(_mm256_add_ps(_mm256_andnot_ps(sign, a[k]), _mm256_andnot_ps(sign, a[k + 1])), top);
    top = _mm256_max_ps(_mm256_andnot_ps(sign, a[kTruePeakSums - 1]), top);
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
#endif
__attribute__((target("avx512f"))) float TruePeakAvx512F(const float *x, size_t count,
                                                   const TruePeakTaps &taps, float peak) {
  __m512 top = _mm512_set1_ps(peak);
  size_t q = 0;
  for (; q + 16 <= count; q += 16) {
    const float *w = x + q;
    __m512 bound = _mm512_setzero_ps();
    for (int j = 0; j < kHalf; ++j) {
      const __m512 m = _mm512_add_ps(_mm512_abs_ps(_mm512_loadu_ps(w + j)),
                                _mm512_abs_ps(_mm512_loadu_ps(w + kTruePeakTaps - 1 - j)));
      bound = _mm512_add_ps(bound, _mm512_mul_ps(_mm512_set1_ps(taps.bound[j]), m));
    }
    const __m512 reach = _mm512_add_ps(_mm512_mul_ps(bound, _mm512_set1_ps(kTruePeakBoundMargin)),
                                _mm512_set1_ps(1e-30f));
    if (_mm512_cmp_ps_mask(reach, top, _CMP_LE_OQ) == 0xffff) continue;
    __m512 a[kTruePeakSums];
    for (int first = 0; first < kTruePeakSums; first += kPass) {
      const int last = first + kPass < kTruePeakSums ? first + kPass : kTruePeakSums;
      for (int j = 0; j < kHalf; ++j) {
        const __m512 lo = _mm512_loadu_ps(w + j), hi = _mm512_loadu_ps(w + kTruePeakTaps - 1 - j);
        const __m512 s = _mm512_add_ps(lo, hi), d = _mm512_sub_ps(lo, hi);
        const float *c = taps.c[j];
        for (int k = first; k < last; ++k) {
          const __m512 p = _mm512_mul_ps(_mm512_set1_ps(c[k]), (k % 2 ? d : s));
          a[k] = j == 0 ? p : _mm512_add_ps(a[k], p);
        }
      }
    }
    top = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(w + kHalf - 1)), top);
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      top = _mm512_max_ps(_mm512_add_ps(_mm512_abs_ps(a[k]), _mm512_abs_ps(a[k + 1])), top);
    top = _mm512_max_ps(_mm512_abs_ps(a[kTruePeakSums - 1]), top);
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
