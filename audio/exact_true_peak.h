// The true peak read closely enough to promise a ceiling: where
// TruePeakMeter (fast, for loudness reports) can read heavily clipped
// material up to about 2 dB low, this one follows the continuous signal
// to within kExactTruePeakErrorDb, at some 10 to 50 times the cost.
//
//   ExactTruePeakMeter meter;
//   meter.Start(2);
//   meter.Add(samples, frames);   // interleaved floats, any number of calls
//   meter.Finish();
//   double peak = meter.Peak();   // linear; 1.0 is 0 dBTP
//
// How: 16 points a sample gap, each through a Kaiser-windowed sinc
// (beta 5) of kExactTruePeakTaps taps whose half-amplitude point is half
// the sample rate, so all but the top 0.05% of the band passes; each
// point's filter is applied to blocks of the signal by fast convolution
// (an FFT of two channels at once, as the real and imaginary parts).
// A block is passed over when the fast meter reads it more than 6 dB
// under the peak so far: it reads nothing that far low that this one
// follows. The signal is silence before Start and after Finish.
//
// What no filter of finite length follows: a wave at exactly half the
// rate held for more than about 1000 samples, whose reconstruction's peak
// at its ends grows with its length (as its logarithm); such a burst of
// 2048 samples reads some 0.2 dB low. Clipped noise, however close to
// half the rate, reads within the error below.
//
// Add allocates nothing; the filters (8 MB) are designed once, on the
// first Start, which allocates the buffers (1.3 MB for stereo).
#ifndef VORNA_AUDIO_EXACT_TRUE_PEAK_H_
#define VORNA_AUDIO_EXACT_TRUE_PEAK_H_

#include <complex>
#include <cstddef>
#include <vector>

namespace Tormel::Vorna::Core::Audio {

constexpr int kExactTruePeakTaps = 8192;
// The most this reads under the continuous signal (but see above): what
// the filter's top leaves out of material near half the rate, and what 16
// points a gap can miss of a wave's crest there.
constexpr double kExactTruePeakErrorDb = 0.1;

class ExactTruePeakMeter {
 public:
  ExactTruePeakMeter();
  ~ExactTruePeakMeter();
  ExactTruePeakMeter(const ExactTruePeakMeter &) = delete;
  ExactTruePeakMeter &operator=(const ExactTruePeakMeter &) = delete;

  // Prepares for `channels` interleaved channels. Where only a peak above
  // `floor` (linear) matters, blocks the fast meter puts more than 6 dB
  // under it are passed over too: Peak() is exact when above `floor`, and
  // may read low below it.
  void Start(unsigned channels, double floor = 0);
  void Add(const float *samples, size_t frames);
  void Finish();
  // The highest magnitude over all channels, linear; 0 before any audio.
  double Peak() const { return peak_; }

 private:
  void Run();

  unsigned channels_ = 0;
  size_t filled_ = 0;  // samples in each channel's buffer
  std::vector<float> x_;                     // per channel: one block
  std::vector<std::complex<double>> work_, spectrum_;
  double peak_ = 0;
  double floor_ = 0;
};

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_EXACT_TRUE_PEAK_H_
