// True peak: the highest magnitude the continuous signal behind the samples
// reaches, between samples as well as at them, as a DAC rebuilds it.
//
//   TruePeakMeter meter;
//   meter.Start(2);                      // stereo, from the file's start
//   meter.Add(samples, frames);          // interleaved floats, any number of calls
//   meter.Finish();                      // the signal ends: the tail is measured
//   double peak = meter.Peak();          // linear; 1.0 is 0 dBTP
//
// How: each gap between two samples is looked at in kTruePeakPhases points
// (the sample itself and 15 points between), each point the band-limited
// interpolation of the kTruePeakTaps samples around it through a
// Kaiser-windowed sinc (beta 7), one polyphase branch per point, each
// branch scaled to pass DC unchanged. Against an ideal reconstruction
// (the whole signal zero-padded 64 times over in the frequency domain) a
// steady tone reads within 0.01 dB up to 22 kHz at 44.1 kHz, squares,
// band-limited material and lightly clipped noise within 0.1 dB. What defeats any filter of finite
// length is hard clipping: its overshoot is built from every frequency up
// to half the sample rate, in phase, and the top few percent of the band
// are what the filter rolls off, so heavily clipped noise can read a few
// tenths of a dB low (see the tests for the figures; ExactTruePeakMeter,
// in audio/exact_true_peak.h, follows it for a ceiling). Points at the
// samples are the samples exactly, so the true peak is never below the
// sample peak.
//
// The signal is taken as silence before Start (unless `primed` is false)
// and after Finish, as a player hears it.
//
// Same answer everywhere: the vector kernels (SSE2, AVX2, AVX-512F) and the scalar
// one compute every point with the same float operations in the same order
// (no fused multiply-add), so all give the same bits; the widest the CPU
// runs is used. No lock; Add allocates nothing.
#ifndef VORNA_AUDIO_TRUE_PEAK_H_
#define VORNA_AUDIO_TRUE_PEAK_H_

#include <cstddef>
#include <vector>

namespace Tormel::Vorna::Core::Audio {

constexpr int kTruePeakPhases = 16;  // points per sample gap
constexpr int kTruePeakTaps = 96;    // samples each point is interpolated from

struct TruePeakKernel;

class TruePeakMeter {
 public:
  TruePeakMeter();

  // Prepares for `channels` interleaved channels. With `primed` false the
  // first kTruePeakTaps - 1 frames only fill the filter (for a part of a
  // longer signal, measured elsewhere up to its cut: those frames overlap
  // it), so nothing is read against made-up silence. `kernel` null picks
  // the widest this CPU runs (tests pass each in turn).
  void Start(unsigned channels, bool primed = true, const TruePeakKernel *kernel = nullptr);

  // Measures `frames` interleaved frames: every point whose taps all lie
  // in what has been fed so far.
  void Add(const float *samples, size_t frames);

  // The signal ends here: the gaps whose points reach past the last frame
  // are measured against silence after it.
  void Finish();

  // The highest magnitude so far over all channels, linear; 0 before any
  // audio. NaN samples are passed over.
  double Peak() const;
  // The same for one channel.
  double ChannelPeak(unsigned channel) const;

 private:
  static constexpr size_t kChunk = 4096;  // frames deinterleaved at a time
  static constexpr size_t kHistory = kTruePeakTaps - 1;

  void Run(size_t frames);

  const TruePeakKernel *kernel_ = nullptr;
  unsigned channels_ = 0;
  size_t skip_ = 0;        // frames still only filling the filter
  size_t buffered_ = 0;    // frames in the buffers past the history
  std::vector<float> x_;   // per channel: kHistory + kChunk samples
  std::vector<float> peak_;
};

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_TRUE_PEAK_H_
