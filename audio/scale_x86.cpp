// The x86 vector loops. Each is compiled for its own instruction set with a
// target attribute, so the rest of the library stays baseline and runs on
// any x86-64; ScaleKernels() only offers a loop the CPU can run.
//
// Shape of each loop: scale single samples until the pointer reaches the
// vector width (when the buffer is float-aligned at all, so stores never
// split cache lines in the long middle), then four vectors per step, then
// one vector per step, then what is left.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "audio/scale_kernels.h"

namespace Tormel::Vorna::Core::Audio {
namespace {

// Samples to scale one by one before `p` is `width`-byte aligned; 0 when
// the buffer is not even 4-byte aligned, since then no sample boundary is.
inline size_t HeadCount(const unsigned char *p, size_t width, size_t count) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a % 4 != 0) return 0;
  const size_t head = ((width - a % width) % width) / 4;
  return head < count ? head : count;
}

}  // namespace

__attribute__((target("sse2"))) void ScaleSse2(void *samples, uint32_t count, float factor) {
  auto *p = static_cast<unsigned char *>(samples);
  size_t n = count;
  const size_t head = HeadCount(p, 16, n);
  ScaleScalar(p, static_cast<uint32_t>(head), factor);
  p += 4 * head;
  n -= head;
  const __m128 f = _mm_set1_ps(factor);
  for (; n >= 16; n -= 16, p += 64) {
    __m128 a = _mm_loadu_ps(reinterpret_cast<const float *>(p));
    __m128 b = _mm_loadu_ps(reinterpret_cast<const float *>(p + 16));
    __m128 c = _mm_loadu_ps(reinterpret_cast<const float *>(p + 32));
    __m128 d = _mm_loadu_ps(reinterpret_cast<const float *>(p + 48));
    _mm_storeu_ps(reinterpret_cast<float *>(p), _mm_mul_ps(a, f));
    _mm_storeu_ps(reinterpret_cast<float *>(p + 16), _mm_mul_ps(b, f));
    _mm_storeu_ps(reinterpret_cast<float *>(p + 32), _mm_mul_ps(c, f));
    _mm_storeu_ps(reinterpret_cast<float *>(p + 48), _mm_mul_ps(d, f));
  }
  for (; n >= 4; n -= 4, p += 16)
    _mm_storeu_ps(reinterpret_cast<float *>(p),
                  _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float *>(p)), f));
  ScaleScalar(p, static_cast<uint32_t>(n), factor);
}

__attribute__((target("avx2"))) void ScaleAvx2(void *samples, uint32_t count, float factor) {
  auto *p = static_cast<unsigned char *>(samples);
  size_t n = count;
  const size_t head = HeadCount(p, 32, n);
  ScaleScalar(p, static_cast<uint32_t>(head), factor);
  p += 4 * head;
  n -= head;
  const __m256 f = _mm256_set1_ps(factor);
  for (; n >= 32; n -= 32, p += 128) {
    __m256 a = _mm256_loadu_ps(reinterpret_cast<const float *>(p));
    __m256 b = _mm256_loadu_ps(reinterpret_cast<const float *>(p + 32));
    __m256 c = _mm256_loadu_ps(reinterpret_cast<const float *>(p + 64));
    __m256 d = _mm256_loadu_ps(reinterpret_cast<const float *>(p + 96));
    _mm256_storeu_ps(reinterpret_cast<float *>(p), _mm256_mul_ps(a, f));
    _mm256_storeu_ps(reinterpret_cast<float *>(p + 32), _mm256_mul_ps(b, f));
    _mm256_storeu_ps(reinterpret_cast<float *>(p + 64), _mm256_mul_ps(c, f));
    _mm256_storeu_ps(reinterpret_cast<float *>(p + 96), _mm256_mul_ps(d, f));
  }
  for (; n >= 8; n -= 8, p += 32)
    _mm256_storeu_ps(reinterpret_cast<float *>(p),
                     _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float *>(p)), f));
  ScaleScalar(p, static_cast<uint32_t>(n), factor);
}

__attribute__((target("avx512f"))) void ScaleAvx512F(void *samples, uint32_t count, float factor) {
  auto *p = static_cast<unsigned char *>(samples);
  size_t n = count;
  const __m512 f = _mm512_set1_ps(factor);
  // Masked loads and stores touch only the lanes they name (and fault on
  // no other), so the head and the tail are one vector operation each.
  const size_t head = HeadCount(p, 64, n);
  if (head != 0) {
    const __mmask16 m = static_cast<__mmask16>((1u << head) - 1);
    _mm512_mask_storeu_ps(p, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, p), f));
    p += 4 * head;
    n -= head;
  }
  for (; n >= 64; n -= 64, p += 256) {
    __m512 a = _mm512_loadu_ps(p);
    __m512 b = _mm512_loadu_ps(p + 64);
    __m512 c = _mm512_loadu_ps(p + 128);
    __m512 d = _mm512_loadu_ps(p + 192);
    _mm512_storeu_ps(p, _mm512_mul_ps(a, f));
    _mm512_storeu_ps(p + 64, _mm512_mul_ps(b, f));
    _mm512_storeu_ps(p + 128, _mm512_mul_ps(c, f));
    _mm512_storeu_ps(p + 192, _mm512_mul_ps(d, f));
  }
  for (; n >= 16; n -= 16, p += 64) _mm512_storeu_ps(p, _mm512_mul_ps(_mm512_loadu_ps(p), f));
  if (n != 0) {
    const __mmask16 m = static_cast<__mmask16>((1u << n) - 1);
    _mm512_mask_storeu_ps(p, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, p), f));
  }
}

}  // namespace Tormel::Vorna::Core::Audio

#endif  // x86
