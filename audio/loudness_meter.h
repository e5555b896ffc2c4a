// Loudness as ITU-R BS.1770-4 and EBU Tech 3341/3342 define it: each
// channel K-weighted (a high shelf of about +4 dB above 1.5 kHz, then a
// high-pass near 38 Hz), its mean square taken over 400 ms blocks every
// 100 ms and over 3 s windows every second, the channels summed with
// BS.1770's weights.
//
//   LoudnessMeter meter;
//   meter.Start(2, 48000, true);          // stereo, blocks and windows
//   meter.Add(samples, frames);           // interleaved floats, any number of calls
//   double lufs = IntegratedLoudness({&meter.blocks()});
//   double lu = LoudnessRange({&meter.windows()});
//
// Blocks and windows are kept as energies (weighted mean squares), so the
// measures of several meters are taken over all their blocks gated as one:
// the parts of a file measured side by side, or an album's tracks.
//
// Grids: 100 ms is (rate + 5) / 10 frames; the first block ends 400 ms
// after Start, the first window 3 s after it, and a block or window the
// signal stops inside is not counted.
//
// Channel weights by position: 1 for left, right and centre, 1.41 for the
// two surrounds, 0 for the LFE. Without SetChannelWeights, four channels
// are L R Ls Rs, five L R C Ls Rs, any other count L R C LFE Ls Rs and the
// rest not counted; a file whose layout is known says its own.
//
// The filters run in double from silence; every operation is in a fixed
// order with no fused multiply-add (the file is built with
// -ffp-contract=off), so the same input gives the same bits everywhere.
// No lock; Add allocates only to keep a block's or window's energy.
#ifndef VORNA_AUDIO_LOUDNESS_METER_H_
#define VORNA_AUDIO_LOUDNESS_METER_H_

#include <cstddef>
#include <vector>

#include "audio/served_format.h"

namespace Tormel::Vorna::Core::Audio {

// One biquad: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two K-weighting stages for `rate` Hz, from BS.1770's analog
// prototypes by the bilinear transform with the centre frequency
// prewarped; at 48 kHz they are the coefficients BS.1770 publishes.
Biquad KWeightingShelf(double rate);
Biquad KWeightingHighPass(double rate);

// The rates and channel counts a meter takes (audio/served_format.h).
constexpr unsigned kLoudnessMaxChannels = kMostServedChannels;
constexpr unsigned long kLoudnessMinRate = kLowestServedRate;
constexpr unsigned long kLoudnessMaxRate = kHighestServedRate;

class LoudnessMeter {
 public:
  // Prepares for `channels` interleaved channels at `rate` Hz, from
  // silence; false for a count or rate outside the limits above. With
  // `blocks` false only the 3 s windows are kept.
  bool Start(unsigned channels, unsigned long rate, bool blocks = true);

  // Weighs each channel by `weights` (one per channel, in the samples'
  // order) instead of by its index; after Start, before Add. Ignored
  // unless there is one weight per channel.
  void SetChannelWeights(const std::vector<double> &weights);

  void Add(const float *samples, size_t frames);

  // Energies (weighted sums of mean squares; -0.691 + 10 log10 of one is
  // its loudness) of every complete 400 ms block and 3 s window so far.
  const std::vector<double> &blocks() const { return blocks_; }
  const std::vector<double> &windows() const { return windows_; }

 private:
  void EndStep();

  unsigned channels_ = 0;
  size_t step_ = 0;       // frames in 100 ms
  size_t in_step_ = 0;    // frames of the current 100 ms so far
  size_t steps_ = 0;      // complete 100 ms steps so far
  bool keep_blocks_ = true;
  Biquad shelf_{}, high_pass_{};
  std::vector<double> weight_;   // per channel
  std::vector<double> state_;    // per channel: 6 filter states
  std::vector<double> sum_;      // per channel: sum of squares this step
  double recent_[30] = {};       // the last 30 steps' weighted sums, a ring
  std::vector<double> blocks_, windows_;
};

// Integrated loudness (LUFS) over every block of `blocks` together: gated
// at -70 LUFS, then at 10 LU below the mean of what passed; -infinity when
// no block passes.
double IntegratedLoudness(const std::vector<const std::vector<double> *> &blocks);

// Loudness range (LU) over every window of `windows` together: gated at
// -70 LUFS, then at 20 LU below the mean of what passed; the spread from
// the 10th to the 95th percentile (nearest rank) of the rest; 0 when
// nothing passes.
double LoudnessRange(const std::vector<const std::vector<double> *> &windows);

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_LOUDNESS_METER_H_
