#include "audio/true_peak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {
namespace {

// The Kaiser window's shape: about 70 dB of stop band over 96 taps, which
// puts the pass band's edge (0.01 dB) near 0.47 of the sample rate. A
// wider window reads clipped material lower; a narrower one rings, and
// reads tones near the band's top high.
constexpr double kKaiserBeta = 7;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The windowed sinc at `t` samples from the point interpolated.
double Interpolator(double t) {
  constexpr double half = kTruePeakTaps / 2.0;
  const double r = t / half;
  if (r <= -1 || r >= 1) return 0;
  const double sinc = t == 0 ? 1 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
  return sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta);
}

TruePeakTaps Design() {
  constexpr int n = kTruePeakTaps, half = n / 2, phases = kTruePeakPhases;
  // phase[p][j]: the weight of x[q + j] in the point p/16 of the way from
  // x[q + 47] to x[q + 48], each phase scaled to pass DC unchanged.
  double phase[phases][n];
  for (int p = 1; p < phases; ++p) {
    double sum = 0;
    for (int j = 0; j < n; ++j)
      sum += phase[p][j] = Interpolator(static_cast<double>(p) / phases + (half - 1) - j);
    for (int j = 0; j < n; ++j) phase[p][j] /= sum;
  }
  TruePeakTaps taps{};
  for (int j = 0; j < half; ++j) {
    for (int p = 1; p < phases / 2; ++p) {
      taps.c[j][2 * (p - 1)] = static_cast<float>((phase[p][j] + phase[p][n - 1 - j]) / 2);
      taps.c[j][2 * (p - 1) + 1] = static_cast<float>((phase[p][j] - phase[p][n - 1 - j]) / 2);
    }
    taps.c[j][kTruePeakSums - 1] = static_cast<float>(phase[phases / 2][j]);
    // |A + B| and |A - B| are at most |A| + |B|, as the kernels' taps are.
    float bound = j == half - 1 ? 1.0f : 0.0f;
    for (int k = 0; k + 1 < kTruePeakSums; k += 2)
      bound = std::max(bound, std::fabs(taps.c[j][k]) + std::fabs(taps.c[j][k + 1]));
    taps.bound[j] = std::max(bound, std::fabs(taps.c[j][kTruePeakSums - 1]));
  }
  for (int t = 0; t < kTruePeakQuads; ++t)
    taps.quad[t] = *std::max_element(taps.bound + 4 * t, taps.bound + 4 * t + 4);
  // Rounded up, so the float sums stay above the real ones.
  double inner = 0, outer = 0;
  for (int j = 0; j < half; ++j) (j >= kTruePeakInner ? inner : outer) += 2.0 * taps.bound[j];
  taps.inner = static_cast<float>(inner * (1 + 1e-6));
  taps.outer = static_cast<float>(outer * (1 + 1e-6));
  return taps;
}

#if defined(__x86_64__) || defined(__i386__)
std::array<TruePeakKernel, 4> Detect() {
  __builtin_cpu_init();
  return {{
      {"scalar", TruePeakScalar, true},
      {"sse2", TruePeakSse2, __builtin_cpu_supports("sse2") != 0},
      {"avx2", TruePeakAvx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512f", TruePeakAvx512F, __builtin_cpu_supports("avx512f") != 0},
  }};
}
#else
std::array<TruePeakKernel, 1> Detect() { return {{{"scalar", TruePeakScalar, true}}}; }
#endif

const auto &Table() {
  static const auto table = Detect();
  return table;
}

}  // namespace

const TruePeakTaps &TruePeakFilter() {
  static const TruePeakTaps taps = Design();
  return taps;
}

std::span<const TruePeakKernel> TruePeakKernels() { return Table(); }

const TruePeakKernel &BestTruePeakKernel() {
  static const TruePeakKernel &best = []() -> const TruePeakKernel & {
    const auto &table = Table();
    for (size_t i = table.size(); i-- > 1;)
      if (table[i].supported) return table[i];
    return table[0];
  }();
  return best;
}

TruePeakMeter::TruePeakMeter() = default;

void TruePeakMeter::Start(unsigned channels, bool primed, const TruePeakKernel *kernel) {
  TruePeakFilter();  // designed here, not on the first Add
  kernel_ = kernel ? kernel : &BestTruePeakKernel();
  channels_ = channels;
  skip_ = primed ? 0 : kHistory;
  buffered_ = 0;
  x_.assign(static_cast<size_t>(channels) * (kHistory + kChunk), 0.0f);
  peak_.assign(channels, 0.0f);
}

void TruePeakMeter::Add(const float *samples, size_t frames) {
  const size_t stride = kHistory + kChunk;
  while (frames > 0) {
    const size_t n = std::min(frames, kChunk - buffered_);
    if (channels_ == 2) {
      // Stereo, most files, with a stride the compiler knows.
      float *left = x_.data() + kHistory + buffered_, *right = left + stride;
      for (size_t i = 0; i < n; ++i) left[i] = samples[2 * i], right[i] = samples[2 * i + 1];
    } else {
      for (unsigned c = 0; c < channels_; ++c) {
        float *to = x_.data() + c * stride + kHistory + buffered_;
        const float *from = samples + c;
        for (size_t i = 0; i < n; ++i) to[i] = from[i * channels_];
      }
    }
    buffered_ += n;
    samples += n * channels_;
    frames -= n;
    if (buffered_ == kChunk) Run(kChunk);
  }
  // What is left is measured now, as far as whole windows reach, so Peak
  // is up to date after every call.
  if (buffered_ > 0) Run(buffered_);
}

void TruePeakMeter::Run(size_t frames) {
  const size_t stride = kHistory + kChunk;
  const size_t skip = std::min(skip_, frames);
  skip_ -= skip;
  const TruePeakTaps &taps = TruePeakFilter();
  for (unsigned c = 0; c < channels_; ++c) {
    float *x = x_.data() + c * stride;
    if (frames > skip) peak_[c] = kernel_->run(x + skip, frames - skip, taps, peak_[c]);
    // The last kHistory samples are the next chunk's history.
    std::memmove(x, x + frames, kHistory * sizeof(float));
  }
  buffered_ = 0;
}

void TruePeakMeter::Finish() {
  // Silence after the end, enough for the last sample to leave every window.
  const size_t stride = kHistory + kChunk;
  size_t tail = kHistory;
  while (tail > 0) {
    const size_t n = std::min(tail, kChunk - buffered_);
    for (unsigned c = 0; c < channels_; ++c)
      std::fill_n(x_.data() + c * stride + kHistory + buffered_, n, 0.0f);
    buffered_ += n;
    tail -= n;
    if (buffered_ == kChunk) Run(kChunk);
  }
  if (buffered_ > 0) Run(buffered_);
}

double TruePeakMeter::Peak() const {
  float highest = 0;
  for (float p : peak_) highest = std::max(highest, p);
  return highest;
}

double TruePeakMeter::ChannelPeak(unsigned channel) const {
  return channel < peak_.size() ? peak_[channel] : 0;
}

}  // namespace Tormel::Vorna::Core::Audio
