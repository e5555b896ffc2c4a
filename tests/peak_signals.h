// Test signals for the true-peak meters and the ideal reconstruction they
// are held to.
#ifndef VORNA_TESTS_PEAK_SIGNALS_H_
#define VORNA_TESTS_PEAK_SIGNALS_H_

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vorna_test {

// Noise with pink's 3 dB an octave fall, from a fixed seed: the shape of
// music's spectrum, dense, with peaks between samples everywhere.
inline std::vector<float> PinkNoise(size_t n, double scale, uint32_t seed) {
  std::vector<float> out(n);
  double b[3] = {};
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double white = (seed >> 8) / double(1 << 24) * 2 - 1;
    b[0] = 0.99765 * b[0] + white * 0.0990460;
    b[1] = 0.96300 * b[1] + white * 0.2965164;
    b[2] = 0.57000 * b[2] + white * 1.0526913;
    out[i] = static_cast<float>(scale * (b[0] + b[1] + b[2] + white * 0.1848));
  }
  return out;
}

// In-place radix-2 FFT (n a power of two); `inverse` leaves out the 1/n.
inline void Fft(std::vector<std::complex<double>> &a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<std::complex<double>> twiddle(n / 2);
  for (size_t k = 0; k < n / 2; ++k)
    twiddle[k] = std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n) *
                                     (inverse ? 1 : -1));
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t step = n / len;
    for (size_t i = 0; i < n; i += len)
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * twiddle[j * step];
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
  }
}

// The ideal reconstruction's peak: the spectrum zero-padded 64 times over
// (the half-rate bin split between its two images), back in time. The
// signal is surrounded by silence, so its circular reading is the plain one.
inline double IdealPeak(const std::vector<float> &x) {
  const size_t n = x.size(), up = 64;
  std::vector<std::complex<double>> a(x.begin(), x.end()), b(n * up);
  Fft(a, false);
  for (size_t k = 0; k < n / 2; ++k) b[k] = a[k];
  for (size_t k = n / 2 + 1; k < n; ++k) b[n * up - n + k] = a[k];
  b[n / 2] = b[n * up - n / 2] = a[n / 2] * 0.5;
  Fft(b, true);
  double peak = 0;
  for (const auto &v : b) peak = std::max(peak, std::fabs(v.real()) / static_cast<double>(n));
  return peak;
}

// `x` centred in `n` samples of silence.
inline std::vector<float> InSilence(const std::vector<float> &x, size_t n) {
  std::vector<float> out(n);
  std::copy(x.begin(), x.end(), out.begin() + static_cast<std::ptrdiff_t>((n - x.size()) / 2));
  return out;
}

inline std::vector<float> Clipped(std::vector<float> x, float at) {
  for (float &v : x) v = std::clamp(v, -at, at);
  return x;
}

// Noise of flat spectrum from `low` up to half the rate (as a fraction of
// the rate), random phases, peaking at 1.
inline std::vector<float> BandNoise(size_t n, double low, uint32_t seed) {
  std::vector<std::complex<double>> a(n);
  for (size_t k = 1; k < n / 2; ++k) {
    seed = seed * 1664525u + 1013904223u;
    if (static_cast<double>(k) / static_cast<double>(n) < low) continue;
    a[k] = std::polar(1.0, 2 * std::numbers::pi * (seed >> 8) / double(1 << 24));
    a[n - k] = std::conj(a[k]);
  }
  Fft(a, true);
  double top = 0;
  for (const auto &v : a) top = std::max(top, std::fabs(v.real()));
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(a[i].real() / top);
  return out;
}

inline std::vector<float> Square(size_t n, double rate, double hz) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = std::fmod(hz * i / rate, 1.0) < 0.5 ? 0.5f : -0.5f;
  return out;
}

// A tone at half scale faded in and out over `fade` samples, slowly enough
// that nothing of it reaches past half the rate.
inline std::vector<float> Tone(size_t n, double rate, double hz, double phase, size_t fade) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t edge = std::min(i, n - 1 - i);
    const double g = edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade) : 1;
    out[i] = static_cast<float>(0.5 * g * std::sin(2 * std::numbers::pi * hz * i / rate + phase));
  }
  return out;
}

}  // namespace vorna_test

#endif  // VORNA_TESTS_PEAK_SIGNALS_H_
