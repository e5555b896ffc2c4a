#include "audio/exact_true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "audio/true_peak_kernels.h"

namespace Tormel::Vorna::Core::Audio {
namespace {

constexpr size_t kBlock = 32768;  // samples per fast convolution
constexpr size_t kTaps = kExactTruePeakTaps;
constexpr size_t kHistory = kTaps - 1;
constexpr size_t kOutputs = kBlock - kHistory;  // gaps measured per block
constexpr int kPoints = 16;                     // per gap; point 0 is the sample
constexpr double kKaiserBeta = 5;
// The most the fast meter reads under this one: clipped noise some 2 dB,
// a burst at half the rate of the length this one follows (see the
// header) some 5.5 dB.
constexpr float kFastShortfall = 2.0f;  // 6 dB

using Complex = std::complex<double>;

// An in-place radix-2 FFT of kBlock points, forward only: the inverse
// (less its 1/n) is the forward one between swaps of the real and
// imaginary parts.
struct Fft {
  std::vector<uint32_t> reversed;
  std::vector<Complex> twiddle;  // per stage of length len: e^(-2 pi i j / len), j < len / 2

  Fft() : reversed(kBlock), twiddle(kBlock) {
    for (size_t i = 0, j = 0; i < kBlock; ++i) {
      reversed[i] = static_cast<uint32_t>(j);
      size_t bit = kBlock >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
    }
    for (size_t len = 2; len <= kBlock; len <<= 1)
      for (size_t j = 0; j < len / 2; ++j)
        twiddle[len / 2 + j] =
            std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(len));
  }

  void Run(Complex *a) const {
    for (size_t i = 0; i < kBlock; ++i)
      if (i < reversed[i]) std::swap(a[i], a[reversed[i]]);
    for (size_t len = 2; len <= kBlock; len <<= 1) {
      const size_t half = len / 2;
      const Complex *w = twiddle.data() + half;
      for (size_t i = 0; i < kBlock; i += len)
        for (size_t j = 0; j < half; ++j) {
          // Written out: std::complex's operator* checks for NaN at length.
          const double vr = a[i + j + half].real() * w[j].real() - a[i + j + half].imag() * w[j].imag();
          const double vi = a[i + j + half].real() * w[j].imag() + a[i + j + half].imag() * w[j].real();
          const Complex u = a[i + j];
          a[i + j] = Complex(u.real() + vr, u.imag() + vi);
          a[i + j + half] = Complex(u.real() - vr, u.imag() - vi);
        }
    }
  }
};

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The transform, and per point p = 1..15 the spectrum of its filter laid
// out for convolution: y[n] = sum_k h_p[k] x[n - kHistory + k] is the
// point p/16 of the way from x[n - kTaps/2] to the sample after it.
struct Design {
  Fft fft;
  std::vector<Complex> filter[kPoints - 1];

  Design() {
    const double half = kTaps / 2.0, i0 = BesselI0(kKaiserBeta);
    for (int p = 1; p < kPoints; ++p) {
      std::vector<Complex> &g = filter[p - 1];
      g.assign(kBlock, 0.0);
      for (size_t k = 0; k < kTaps; ++k) {
        const double t = half - 1 + static_cast<double>(p) / kPoints - static_cast<double>(k);
        const double r = t / half;
        const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        g[kTaps - 1 - k] = sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / i0 / kBlock;
      }
      fft.Run(g.data());
    }
  }
};

const Design &TheDesign() {
  static const Design design;
  return design;
}

}  // namespace

ExactTruePeakMeter::ExactTruePeakMeter() = default;
ExactTruePeakMeter::~ExactTruePeakMeter() = default;

void ExactTruePeakMeter::Start(unsigned channels, double floor) {
  TheDesign();
  channels_ = channels;
  x_.assign(static_cast<size_t>(channels) * kBlock, 0.0f);
  work_.assign(kBlock, 0.0);
  spectrum_.assign(kBlock, 0.0);
  filled_ = kHistory;  // silence before the start
  peak_ = 0;
  floor_ = floor;
}

void ExactTruePeakMeter::Add(const float *samples, size_t frames) {
  while (frames > 0) {
    const size_t n = std::min(frames, kBlock - filled_);
    for (unsigned c = 0; c < channels_; ++c) {
      float *to = x_.data() + c * kBlock + filled_;
      const float *from = samples + c;
      for (size_t i = 0; i < n; ++i) {
        const float v = from[i * channels_];
        // The samples are points too; what is not a number is passed over
        // (an infinity is the peak, and kept out of the transform).
        if (std::fabs(v) > peak_) peak_ = std::fabs(v);
        to[i] = std::isfinite(v) ? v : 0.0f;
      }
    }
    filled_ += n;
    samples += n * channels_;
    frames -= n;
    if (filled_ == kBlock) Run();
  }
}

void ExactTruePeakMeter::Finish() {
  // Silence after the end, enough for the last sample's ringing to be
  // measured; the rest of the block is silence too.
  if (filled_ == kHistory && peak_ == 0) return;
  size_t tail = kTaps / 2 + 1;
  while (tail > 0) {
    const size_t n = std::min(tail, kBlock - filled_);
    for (unsigned c = 0; c < channels_; ++c) std::fill_n(x_.data() + c * kBlock + filled_, n, 0.0f);
    filled_ += n;
    tail -= n;
    if (filled_ == kBlock) Run();
  }
  if (filled_ > kHistory) {
    for (unsigned c = 0; c < channels_; ++c)
      std::fill(x_.data() + c * kBlock + filled_, x_.data() + (c + 1) * kBlock, 0.0f);
    Run();
  }
}

void ExactTruePeakMeter::Run() {
  const Design &d = TheDesign();
  const TruePeakKernel &fast = BestTruePeakKernel();
  const TruePeakTaps &taps = TruePeakFilter();
  // The fast meter's gap q is the one after x[q + 47]; these gaps are
  // after x[kTaps/2 - 1 ...], as the block's outputs are.
  const size_t fast_from = kTaps / 2 - kTruePeakTaps / 2;
  for (unsigned c = 0; c < channels_; c += 2) {
    const float *a = x_.data() + c * kBlock;
    const float *b = c + 1 < channels_ ? a + kBlock : nullptr;
    float screen = fast.run(a + fast_from, kOutputs, taps, 0);
    if (b != nullptr) screen = std::max(screen, fast.run(b + fast_from, kOutputs, taps, 0));
    if (static_cast<double>(screen * kFastShortfall) <= std::max(peak_, floor_)) continue;
    for (size_t i = 0; i < kBlock; ++i) spectrum_[i] = Complex(a[i], b != nullptr ? b[i] : 0.0f);
    d.fft.Run(spectrum_.data());
    for (const std::vector<Complex> &g : d.filter) {
      // Multiplied with the parts swapped, for the inverse transform, and
      // the parts left swapped after it: the peak takes both alike.
      for (size_t i = 0; i < kBlock; ++i) {
        const Complex x = spectrum_[i], h = g[i];
        work_[i] = Complex(x.real() * h.imag() + x.imag() * h.real(),
                           x.real() * h.real() - x.imag() * h.imag());
      }
      d.fft.Run(work_.data());
      double top = peak_;
      for (size_t n = kHistory; n < kBlock; ++n)
        top = std::max(top, std::max(std::fabs(work_[n].real()), std::fabs(work_[n].imag())));
      peak_ = top;
    }
  }
  for (unsigned c = 0; c < channels_; ++c) {
    float *x = x_.data() + c * kBlock;
    std::memmove(x, x + kOutputs, kHistory * sizeof(float));
  }
  filled_ = kHistory;
}

}  // namespace Tormel::Vorna::Core::Audio
