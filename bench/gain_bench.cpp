// ApplyGain beside memcpy of the same buffer and beside the plain
// one-sample-at-a-time formula, for 4 KiB, 16 KiB (in cache), 256 KiB and
// 64 MiB (memory bound), all in one run; the ratios at the end are
// "memcpy / ApplyGain" (ApplyGain's bandwidth in memcpy's units; goal
// >= 0.9 at 64 MiB) and "naive / ApplyGain" (its speed-up; goal >= 4 at
// 16 KiB).
//
//   build-*/bench/gain_bench --benchmark_min_time=0.5
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/scale_kernels.h"
#include "bench_util.h"
#include "host/host_math.h"
#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

struct Size {
  const char *label;
  size_t bytes;
};
constexpr Size kSizes[] = {
    {"4KiB", 4 << 10}, {"16KiB", 16 << 10}, {"256KiB", 256 << 10}, {"64MiB", 64 << 20}};

// Page-aligned, touched, and filled with ordinary audio-range values
// (subnormal operands would measure the CPU's slow path, not the loop).
struct Buffer {
  explicit Buffer(size_t bytes)
      : data(static_cast<float *>(std::aligned_alloc(4096, bytes))), count(bytes / 4) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (size_t i = 0; i < count; ++i) data[i] = dist(rng);
  }
  ~Buffer() { std::free(data); }
  float *data;
  size_t count;
};

// The formula as written, one sample at a time; kept out of the
// auto-vectoriser so it is the scalar baseline it claims to be.
#if defined(__clang__)
#define VORNA_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
__attribute__((noinline))
#else
#define VORNA_SCALAR_LOOP
__attribute__((noinline, optimize("no-tree-vectorize")))
#endif
void NaiveGain(float *p, uint32_t length, double gaindB, double volume) {
  const double factor = Runtime::Math::Pow(10.0, gaindB / 20.0) * volume;
  const uint32_t count = length >> 2;
  const float f = static_cast<float>(factor);
  VORNA_SCALAR_LOOP
  for (uint32_t i = 0; i < count; ++i)
    p[i] = static_cast<float>(static_cast<double>(p[i]) * static_cast<double>(f));
}

// Alternating +6.0206 and -6.0206 dB (exactly x2 and x0.5) keeps the
// values where they started, so no run drifts into subnormals or infinity.
constexpr double kUpDown[2] = {6.0206, -6.0206};

void BM_ApplyGain(benchmark::State &state, size_t bytes) {
  Buffer buf(bytes);
  unsigned k = 0;
  for (auto _ : state) {
    VornaHelper::ApplyGain(Runtime::IntPtr(buf.data), static_cast<uint32_t>(bytes), kUpDown[k ^= 1],
                           1.0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Naive(benchmark::State &state, size_t bytes) {
  Buffer buf(bytes);
  unsigned k = 0;
  for (auto _ : state) {
    NaiveGain(buf.data, static_cast<uint32_t>(bytes), kUpDown[k ^= 1], 1.0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Memcpy(benchmark::State &state, size_t bytes) {
  Buffer src(bytes), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data, src.data, bytes);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Size &s : kSizes) {
    const std::string gain = std::string("ApplyGain/") + s.label;
    const std::string copy = std::string("memcpy/") + s.label;
    const std::string naive = std::string("naive/") + s.label;
    benchmark::RegisterBenchmark(gain.c_str(), BM_ApplyGain, s.bytes);
    benchmark::RegisterBenchmark(copy.c_str(), BM_Memcpy, s.bytes);
    benchmark::RegisterBenchmark(naive.c_str(), BM_Naive, s.bytes);
    pairs.emplace_back(copy, gain);
    pairs.emplace_back(naive, gain);
  }
  std::printf("ApplyGain uses the %s loop\n", Tormel::Vorna::Core::Audio::BestScaleKernel().name);
  return vorna_bench::RunWithRatios(argc, argv, std::move(pairs));
}
