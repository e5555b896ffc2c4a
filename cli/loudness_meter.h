// EBU R128 loudness of audio files, measured by libebur128 (ITU-R BS.1770
// K-weighting, 400 ms blocks gated at -70 LUFS absolute and -10 LU
// relative; loudness range from 3 s windows; true peak by 4x oversampling
// below 96 kHz), and the ReplayGain 2.0 gain that follows from it.
//
// Channels are weighted as libebur128 maps them by position: left, right,
// centre, (LFE, not counted), left and right surround. A mono file counts
// its one channel once, as BS.1770 does: it measures 3 LU below the same
// signal in both channels of a stereo file.
#ifndef VORNA_CLI_LOUDNESS_METER_H_
#define VORNA_CLI_LOUDNESS_METER_H_

#include <ebur128.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/audio_input.h"

namespace vorna_cli {

// ReplayGain 2.0's reference: a track is played at the gain that brings
// its integrated loudness to -18 LUFS.
constexpr double kReplayGainReference = -18.0;

struct Loudness {
  double integrated;  // LUFS; -infinity when nothing is above the absolute gate (silence)
  double range;       // LU; 0 for silence
  double true_peak;   // linear, the highest of the channels' (1.0 is 0 dBTP)
  bool silent() const;
};

class LoudnessMeter {
 public:
  LoudnessMeter() = default;
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter &) = delete;
  LoudnessMeter &operator=(const LoudnessMeter &) = delete;

  // Prepares for `channels` interleaved channels at `rate` Hz; false when
  // libebur128 refuses them (no memory, or a rate or count it cannot take).
  bool Start(unsigned channels, unsigned long rate);

  // Feeds `frames` interleaved frames of float samples.
  void Add(const float *samples, size_t frames);

  Loudness Result() const;

  // The album's values: integrated loudness and range over every track's
  // blocks together (not an average of the tracks'), and the highest peak.
  static Loudness Album(const std::vector<const LoudnessMeter *> &tracks);

 private:
  ebur128_state *state_ = nullptr;
};

// Reads all of `in` through `meter` (started here), advancing `frames_done`
// as it goes (the caller may show it as progress from another thread).
// False with the reason in *error for a file that holds no audio or does
// not decode to its end.
bool MeasureFile(AudioInput &in, LoudnessMeter *meter, std::string *error,
                 void (*on_block)(void *, sf_count_t) = nullptr, void *on_block_arg = nullptr);

// dB of a linear peak; -infinity for 0.
double PeakDb(double linear);

// `v` rounded to hundredths, a negative zero made positive: what the
// commands print, so a value just below zero never shows as "-0.00".
double Hundredths(double v);

}  // namespace vorna_cli

#endif  // VORNA_CLI_LOUDNESS_METER_H_
