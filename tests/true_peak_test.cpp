// The true-peak meter: every kernel gives the same bits; the signals of the
// loudness conformance suite's true-peak cases read within its tolerance
// (+0.2/-0.4 dB); dense material reads within 0.1 dB of a 16-point
// reconstruction through a far longer interpolator, and hard material
// (clipping, squares, tones near the band's top) as an ideal
// reconstruction does; a signal measured in overlapping parts reads as the
// whole does.
#include "audio/true_peak.h"
#include "audio/exact_true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "audio/true_peak_kernels.h"
#include "peak_signals.h"

namespace vorna_test {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;
using std::numbers::pi;

double Db(double linear) { return 20 * std::log10(linear); }

double Measure(const std::vector<float> &x, unsigned channels,
               const Audio::TruePeakKernel *kernel = nullptr) {
  Audio::TruePeakMeter m;
  m.Start(channels, true, kernel);
  m.Add(x.data(), x.size() / channels);
  m.Finish();
  return m.Peak();
}

// `x` with nothing above 0.42 of the sample rate (20 kHz at 48 kHz), as
// recorded music has, through a 255-tap windowed sinc in double.
std::vector<float> BandLimited(const std::vector<float> &x) {
  const int half = 127;
  const double cutoff = 0.42, i0_beta = std::cyl_bessel_i(0.0, 9.0);
  std::vector<double> h(2 * half + 1);
  for (int k = -half; k <= half; ++k) {
    const double r = static_cast<double>(k) / (half + 1);
    const double sinc = k == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * k) / (pi * k);
    h[k + half] = sinc * std::cyl_bessel_i(0.0, 9.0 * std::sqrt(1 - r * r)) / i0_beta;
  }
  std::vector<float> out(x.size());
  for (size_t n = half; n + half < x.size(); ++n) {
    double y = 0;
    for (int k = -half; k <= half; ++k) y += h[k + half] * x[n - k];
    out[n] = static_cast<float>(y);
  }
  return out;
}

// The signal's highest magnitude at 16 points a sample, each the sum over
// 2 x 128 neighbours of a Kaiser-windowed sinc, in double: far closer to
// the continuous signal than the meter's 24 taps. Looked for only in the
// gaps beside the largest samples, where a dense signal's peak lies.
double Reference16(const std::vector<float> &x) {
  float sample_peak = 0;
  for (float v : x) sample_peak = std::max(sample_peak, std::fabs(v));
  const int half = 128;
  const double beta = 10, i0_beta = std::cyl_bessel_i(0.0, beta);
  std::vector<double> weight(15 * 2 * half);  // [point p - 1][k + half - 1]
  for (int p = 1; p < 16; ++p)
    for (int k = -half + 1; k <= half; ++k) {
      const double t = p / 16.0 - k, r = t / half;
      weight[(p - 1) * 2 * half + (k + half - 1)] =
          std::cyl_bessel_i(0.0, beta * std::sqrt(1 - r * r)) / i0_beta * std::sin(pi * t) /
          (pi * t);
    }
  double peak = sample_peak;
  for (size_t m = half; m + half < x.size(); ++m) {
    if (std::max(std::fabs(x[m]), std::fabs(x[m + 1])) < 0.6 * sample_peak) continue;
    for (int p = 1; p < 16; ++p) {
      const double *w = weight.data() + (p - 1) * 2 * half;
      double y = 0;
      for (int k = -half + 1; k <= half; ++k) y += x[m + k] * w[k + half - 1];
      peak = std::max(peak, std::fabs(y));
    }
  }
  return peak;
}

// Hard material against the ideal reconstruction. Clipping is what no
// finite filter follows all the way: its overshoot is made of every
// frequency up to half the rate, and the filter's top few percent roll
// off, so clipped noise has a wider allowance below (the figures these
// read now, to catch a filter that gets worse); nothing may read more
// than 0.1 dB high.
TEST(TruePeak, HardMaterialReadsAsTheIdealReconstructionDoes) {
  struct Case {
    std::string name;
    std::vector<float> x;
    double allowed_low;
  };
  const size_t n = 16384, frame = 32768;
  std::vector<Case> cases;
  for (uint32_t seed : {1u, 2u, 3u})
    cases.push_back({"pink noise clipped 3 dB, seed " + std::to_string(seed),
                     InSilence(Clipped(PinkNoise(n, 0.16, seed), 0.5f), frame), 0.1});
  for (double rate : {44100.0, 48000.0})
    for (double hz : {1000.0, 3000.0})
      cases.push_back({"square " + std::to_string(int(hz)) + " Hz at " + std::to_string(int(rate)),
                       InSilence(Square(n, rate, hz), frame), 0.1});
  for (uint32_t seed : {4u, 5u}) {
    cases.push_back({"noise to half the rate clipped 6 dB, seed " + std::to_string(seed),
                     InSilence(Clipped(BandNoise(n, 0, seed), 0.5f), frame), 0.15});
    cases.push_back({"noise over 0.4 of the rate clipped 6 dB, seed " + std::to_string(seed),
                     InSilence(Clipped(BandNoise(n, 0.4, seed), 0.5f), frame), 1.8});
  }
  for (double rate : {44100.0, 48000.0})
    for (double hz : {20000.0, 21000.0, 22000.0})
      for (double phase : {0.0, 1.0})
        cases.push_back({"tone " + std::to_string(int(hz)) + " Hz at " + std::to_string(int(rate)),
                         InSilence(Tone(n, rate, hz, phase, 4096), frame), 0.1});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double ideal = Db(IdealPeak(c.x));
    const double error = Db(Measure(c.x, 1)) - ideal;
    EXPECT_LE(error, 0.1);
    EXPECT_GE(error, -c.allowed_low);
    // The exact meter, on everything, within the error it owns to.
    Audio::ExactTruePeakMeter exact;
    exact.Start(1);
    exact.Add(c.x.data(), c.x.size());
    exact.Finish();
    const double exact_error = Db(exact.Peak()) - ideal;
    EXPECT_LE(exact_error, 0.02);
    EXPECT_GE(exact_error, -Audio::kExactTruePeakErrorDb);
  }
}

TEST(TruePeak, EveryKernelGivesTheSameBits) {
  std::vector<float> x = PinkNoise(2 * 20011, 0.2, 7);  // stereo, odd length: vector tails
  x[1001] = 3.5f, x[1003] = 3.5f;                           // beyond full scale, kept
  x[4000] = 1e-40f;                                         // subnormal
  x[5003] = std::nanf("");                                  // passed over
  const Audio::TruePeakKernel &scalar = Audio::TruePeakKernels()[0];
  const double want = Measure(x, 2, &scalar);
  EXPECT_GT(want, 3.5);
  for (const Audio::TruePeakKernel &k : Audio::TruePeakKernels()) {
    if (!k.supported) continue;
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Measure(x, 2, &k), want);
    // Fed in pieces of every size, the chunks fall elsewhere: the same.
    Audio::TruePeakMeter m;
    m.Start(2, true, &k);
    for (size_t at = 0, step = 1; at < x.size() / 2; at += step, step = step * 3 % 9001 + 1)
      m.Add(x.data() + 2 * at, std::min(step, x.size() / 2 - at));
    m.Finish();
    EXPECT_EQ(m.Peak(), want);
  }
}

// Gaps whose samples are too small to reach the peak so far are passed
// over; a burst of small samples whose signs all add up at one point
// (+-0.3, each the sign of its weight there) still reaches far above
// them, and must raise a peak set just under it earlier on.
TEST(TruePeak, QuietSamplesAfterALoudOneStillRaiseThePeak) {
  std::vector<float> burst(4000);
  for (int k = 0; k < 200; ++k) burst[1999 - k] = burst[2000 + k] = k % 2 ? -0.3f : 0.3f;
  for (const Audio::TruePeakKernel &kernel : Audio::TruePeakKernels()) {
    if (!kernel.supported) continue;
    SCOPED_TRACE(kernel.name);
    const double alone = Measure(burst, 1, &kernel);
    EXPECT_GT(alone, 0.6);
    std::vector<float> x(1000);
    x[500] = static_cast<float>(alone * 0.999);
    x.insert(x.end(), burst.begin(), burst.end());
    EXPECT_EQ(Measure(x, 1, &kernel), alone);
  }
}

// Every point of the gaps 0..count-1 of w, none passed over: the kernels'
// arithmetic (the same sums in the same order, no fused multiply-add).
float EveryPointOf(const float *w, size_t count) {
  constexpr int half = Audio::kTruePeakTaps / 2;
  const Audio::TruePeakTaps &taps = Audio::TruePeakFilter();
  float peak = 0;
  for (size_t q = 0; q < count; ++q) {
    const float *g = w + q;
    float a[Audio::kTruePeakSums];
    for (int j = 0; j < half; ++j) {
      const float s = g[j] + g[Audio::kTruePeakTaps - 1 - j];
      const float d = g[j] - g[Audio::kTruePeakTaps - 1 - j];
      for (int k = 0; k < Audio::kTruePeakSums; ++k) {
        const float p = taps.c[j][k] * (k % 2 ? d : s);
        a[k] = j == 0 ? p : a[k] + p;
      }
    }
    peak = std::max(peak, std::fabs(g[half - 1]));
    for (int k = 0; k + 1 < Audio::kTruePeakSums; k += 2)
      peak = std::max(peak, std::fabs(a[k]) + std::fabs(a[k + 1]));
    peak = std::max(peak, std::fabs(a[Audio::kTruePeakSums - 1]));
  }
  return peak;
}

// The same on the signal with silence before and after it, one channel.
float EveryPoint(const std::vector<float> &x, size_t channels, size_t channel) {
  std::vector<float> w(Audio::kTruePeakTaps - 1, 0.0f);
  for (size_t i = channel; i < x.size(); i += channels) w.push_back(x[i]);
  w.resize(w.size() + Audio::kTruePeakTaps - 1, 0.0f);
  return EveryPointOf(w.data(), w.size() - (Audio::kTruePeakTaps - 1));
}

// The gaps passed over are only those that cannot raise the peak: every
// kernel reads each channel exactly as computing every point does, on
// material the bounds pass most of and on material made to defeat them
// (peaks between samples, squares at full scale, a burst after silence,
// large central samples whose terms cancel, a peak set just under what a
// burst reaches).
TEST(TruePeak, PassingOverGapsChangesNoBit) {
  struct Case {
    const char *name;
    std::vector<float> x;  // stereo
  };
  auto stereo = [](const std::vector<float> &l, const std::vector<float> &r) {
    std::vector<float> x;
    for (size_t i = 0; i < std::min(l.size(), r.size()); ++i) x.push_back(l[i]), x.push_back(r[i]);
    return x;
  };
  auto swelling = [](std::vector<float> v) {
    for (size_t i = 0; i < v.size(); ++i) v[i] *= static_cast<float>(0.55 + 0.45 * std::sin(i * 1e-4));
    return v;
  };
  std::vector<float> sine(30000), square(30000), burst(30000, 0.0f), cancel(20000, 0.0f);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(pi / 2 * i + pi / 4));
  for (size_t i = 0; i < square.size(); ++i) square[i] = i / 5 % 2 ? -1.0f : 1.0f;
  const std::vector<float> loud = PinkNoise(6000, 0.6, 3);
  std::copy(loud.begin(), loud.end(), burst.begin() + 20000);
  // +-1000 a sample apart, nearly cancelling at every point between them.
  for (size_t i = 9000; i < 9040; ++i) cancel[i] = i % 2 ? -1000.0f : 1000.0f;
  cancel[9040] = 1e-3f;
  std::vector<float> under(40000, 0.0f);
  const std::vector<float> tail = PinkNoise(20000, 0.3, 11);
  std::copy(tail.begin(), tail.end(), under.begin() + 10000);
  {
    const std::vector<float> alone(tail);
    under[100] = std::nextafter(EveryPoint(alone, 1, 0), 0.0f);
  }
  const Case cases[] = {
      {"swelling pink noise", stereo(swelling(BandLimited(PinkNoise(50000, 0.3, 5))),
                                     swelling(BandLimited(PinkNoise(50000, 0.3, 6))))},
      {"quarter-rate sine, crests between samples", stereo(sine, square)},
      {"silence, then a burst", stereo(burst, cancel)},
      {"a peak just under the burst after it", stereo(under, under)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const float left = EveryPoint(c.x, 2, 0), right = EveryPoint(c.x, 2, 1);
    for (const Audio::TruePeakKernel &k : Audio::TruePeakKernels()) {
      if (!k.supported) continue;
      SCOPED_TRACE(k.name);
      Audio::TruePeakMeter m;
      m.Start(2, true, &k);
      m.Add(c.x.data(), c.x.size() / 2);
      m.Finish();
      EXPECT_EQ(m.ChannelPeak(0), left);
      EXPECT_EQ(m.ChannelPeak(1), right);
      EXPECT_EQ(m.Peak(), std::max(left, right));
    }
  }
}

// The bounds at their tightest: each kernel is handed a running peak just
// under the answer, so the one gap that reaches it must be computed,
// wherever it falls in the kernel's blocks and vectors. Stretches that
// start at every offset of a block, on a limited master near full scale
// (the closer bounds decide most gaps), noise with NaN and huge samples
// beside loud ones, terms that nearly cancel at the central taps only, a
// burst of small samples that the plain bounds underrate, and a lone
// doublet in silence (one block loud, the rest passed over whole).
TEST(TruePeak, NoKernelPassesOverTheGapThatReachesThePeak) {
  struct Case {
    const char *name;
    std::vector<float> x;
  };
  std::vector<float> limited = PinkNoise(4000, 4.0, 21);
  for (float &v : limited) v = std::clamp(v, -0.99f, 0.99f);
  std::vector<float> hostile = PinkNoise(4000, 0.3, 22);
  for (size_t i = 300; i < hostile.size(); i += 211) hostile[i] = std::nanf(""), hostile[i + 17] = 1e4f;
  std::vector<float> central(4000, 0.0f);
  for (size_t i = 0; i < central.size(); ++i) central[i] = (i / 3 % 2 ? -100.0f : 100.0f) + (i % 7) * 1e-3f;
  std::vector<float> doublet(4000, 0.0f);
  doublet[2900] = doublet[2901] = 0.7f;
  std::vector<float> burst(4000, 0.0f);  // small samples whose signs all add up at one point
  for (int k = 0; k < 200; ++k) burst[1999 - k] = burst[2000 + k] = k % 2 ? -0.3f : 0.3f;
  const Case cases[] = {{"limited master", limited},
                        {"a burst adding up at one point", burst},
                        {"NaN and huge samples", hostile},
                        {"central taps cancelling", central},
                        {"a doublet in silence", doublet}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t from = 0; from < 300; from += 29) {
      const size_t count = c.x.size() - from - (Audio::kTruePeakTaps - 1) - from % 37;
      const float *w = c.x.data() + from;
      const float want = EveryPointOf(w, count);
      for (const Audio::TruePeakKernel &k : Audio::TruePeakKernels()) {
        if (!k.supported) continue;
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.run(w, count, Audio::TruePeakFilter(), 0), want) << "from " << from;
        EXPECT_EQ(k.run(w, count, Audio::TruePeakFilter(), std::nextafter(want, 0.0f)), want) << "from " << from;
      }
    }
  }
}

// The suite's true-peak cases, each a second of stereo sine faded in and
// out over 0.1 s: a quarter of the rate at the phases that hide its crest
// between samples most (15-18), at full scale there so the samples read
// 3 dB under it (19); a sixth of the rate peaking at 0 dBTP with its crest
// 0, 1/4, 1/2 and 3/4 of a sample after one (20-23). Beside them, a lone
// band-limited pulse (content to 0.4 of the rate) peaking half-way between
// two samples, and case 16 at 44.1 and 96 kHz.
TEST(TruePeak, ConformanceCasesReadWithinTolerance) {
  struct Case {
    const char *name;
    int rate;
    double cycles_per_sample, phase_degrees, crest_offset, amplitude, dbtp;
  };
  const double sixth = 1.0 / 6;
  const Case cases[] = {
      {"15", 48000, 0.25, 0, 0, 0.5, -6.02},
      {"16", 48000, 0.25, 45, 0, 0.5, -6.02},
      {"17", 48000, 0.25, 60, 0, 0.5, -6.02},
      {"18", 48000, 0.25, 67.5, 0, 0.5, -6.02},
      {"19", 48000, 0.25, 45, 0, 1.41, 2.98},
      {"20", 48000, sixth, 90, 0, 1.0, 0.0},
      {"21", 48000, sixth, 90, 0.25, 1.0, 0.0},
      {"22", 48000, sixth, 90, 0.5, 1.0, 0.0},
      {"23", 48000, sixth, 90, 0.75, 1.0, 0.0},
      {"pulse", 48000, 0, 0, 0.5, 1.0, 0.0},
      {"16 at 44.1 kHz", 44100, 0.25, 45, 0, 0.5, -6.02},
      {"16 at 96 kHz", 96000, 0.25, 45, 0, 0.5, -6.02},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = static_cast<size_t>(c.rate), fade = n / 10;
    std::vector<float> x(2 * n);
    for (size_t i = 0; i < n; ++i) {
      // Time from the crest (or the phase's zero) in samples.
      const double t = static_cast<double>(i) - static_cast<double>(n / 2) - c.crest_offset;
      double v;
      if (c.cycles_per_sample == 0) {
        v = c.amplitude * (t == 0 ? 1 : std::sin(0.8 * pi * t) / (0.8 * pi * t));
      } else {
        v = c.amplitude * std::sin(2 * pi * c.cycles_per_sample * t + c.phase_degrees * pi / 180);
        const size_t edge = std::min(i, n - 1 - i);
        if (edge < fade) v *= 0.5 - 0.5 * std::cos(pi * static_cast<double>(edge) / fade);
      }
      x[2 * i] = x[2 * i + 1] = static_cast<float>(v);
    }
    const double got = Db(Measure(x, 2));
    EXPECT_LE(got, c.dbtp + 0.2);
    EXPECT_GE(got, c.dbtp - 0.4);
    EXPECT_NEAR(got, c.dbtp, 0.05) << "within tolerance, but far from the value";
  }
}

TEST(TruePeak, DenseMaterialReadsAsAFinerReconstructionDoes) {
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    std::vector<float> x = BandLimited(PinkNoise(12000, 0.1, seed));
    // A swell from silence and back, as in music, so the peak is one
    // moment's and the ends do not ring.
    for (size_t i = 0; i < x.size(); ++i)
      x[i] *= static_cast<float>(std::pow(std::sin(pi * i / x.size()), 2));
    const double reference = Reference16(x), got = Measure(x, 1);
    EXPECT_NEAR(Db(got), Db(reference), 0.1);
    float sample_peak = 0;
    for (float v : x) sample_peak = std::max(sample_peak, std::fabs(v));
    EXPECT_GE(got, sample_peak);
  }
}

// A long file is measured in parts side by side: each part after the first
// reads from before its cut, unprimed, and the parts' peaks give the
// whole's, even when the peak straddles a cut.
TEST(TruePeak, OverlappingPartsReadAsTheWhole) {
  std::vector<float> x = PinkNoise(30000, 0.1, 9);
  const size_t cut = 15000;
  x[cut - 1] = 0.9f, x[cut] = 0.9f;  // the peak between them, across the cut
  const double whole = Measure(x, 1);
  Audio::TruePeakMeter first, second;
  first.Start(1);
  first.Add(x.data(), cut);
  const size_t lead = 100;
  second.Start(1, false);
  second.Add(x.data() + cut - lead, x.size() - (cut - lead));
  second.Finish();
  EXPECT_EQ(std::max(first.Peak(), second.Peak()), whole);
  EXPECT_GT(whole, 0.9);

  // Unprimed, the lead-in is never read against silence before it: a
  // part that starts loud reads no more than its samples imply.
  Audio::TruePeakMeter alone;
  alone.Start(1, false);
  const std::vector<float> dc(500, 0.5f);
  alone.Add(dc.data(), dc.size());
  EXPECT_FLOAT_EQ(alone.Peak(), 0.5);
}

}  // namespace
}  // namespace vorna_test
