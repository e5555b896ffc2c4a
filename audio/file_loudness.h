// EBU R128 loudness of audio files (audio/loudness_meter.h: BS.1770
// K-weighting, 400 ms blocks gated at -70 LUFS absolute and -10 LU
// relative; loudness range from 3 s windows), their true peak
// (audio/true_peak.h: 8 points a sample), and the ReplayGain 2.0 gain that
// follows from them.
//
// Channels are weighted by position, wherever the file's format keeps
// them (media/channel_layout.h): 1 for the fronts and centre, 1.41 for the
// surrounds, the LFE not counted. A mono file counts its one channel
// once, as BS.1770 does: it measures 3 LU below the same signal in both
// channels of a stereo file.
//
// One loudness meter runs on one core, so a long file is cut into spans
// of whole seconds measured side by side, each in a state of its own, and
// the spans' blocks and windows are gated together as one file's. Every
// block and window is measured once, in one span, where the whole file's
// would sit: a span after the first reads from 2 s before its cut (so its
// first 400 ms block and 3 s window start there, on the 100 ms and 1 s
// grids), and a span before another stops its state 1.7 s before the cut
// (its last block ends there) and measures the two 3 s windows that end
// after that in a small state of its own fed the span's last 4 s. Each
// frame is thus K-weighted once, plus 6 s a cut. What remains is the
// filters starting from silence at each lead-in, well under 0.01 LU for
// spans of half a minute or more. The true peak of a later span counts
// only points whose every tap lies inside what it read, so its lead-in
// never reads against made-up silence.
#ifndef VORNA_AUDIO_FILE_LOUDNESS_H_
#define VORNA_AUDIO_FILE_LOUDNESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/loudness_meter.h"
#include "audio/true_peak.h"
#include "media/audio_input.h"

namespace Tormel::Vorna::Core::Audio {

// ReplayGain 2.0's reference: a track is played at the gain that brings
// its integrated loudness to -18 LUFS.
constexpr double kReplayGainReference = -18.0;

struct Loudness {
  double integrated;  // LUFS; -infinity when nothing is above the absolute gate (silence)
  double range;       // LU; 0 for silence
  double true_peak;   // linear, the highest of the channels' (1.0 is 0 dBTP)
  bool silent() const;
};

class SpanMeter {
 public:
  SpanMeter() = default;
  SpanMeter(const SpanMeter &) = delete;
  SpanMeter &operator=(const SpanMeter &) = delete;

  // Prepares for `channels` interleaved channels at `rate` Hz; false for a
  // rate or count the loudness meter cannot take.
  // `later`: a span after the file's first; `last`: the file's last span
  // (else a tail state is kept for the windows across its cut).
  // `weights`: BS.1770's weight of each channel by its position.
  bool Start(unsigned channels, unsigned long rate, bool later, bool last,
             const std::vector<double> &weights);

  // Feed `frames` interleaved float frames to the gating and range state,
  // to the tail's range state, and to the true-peak meter.
  void AddLoudness(const float *samples, size_t frames);
  void AddTail(const float *samples, size_t frames);
  void AddPeak(const float *samples, size_t frames) { peak_.Add(samples, frames); }

  // The audio ends here (the file's end, not a cut): the true peak of its
  // last samples is measured against the silence after them.
  void Finish() { peak_.Finish(); }

  // The values of everything fed to the meters together: integrated
  // loudness and range over all their blocks gated as one (not an average
  // of each meter's), and the highest true peak. For an album, the meters
  // of all its tracks.
  static Loudness Together(const std::vector<const SpanMeter *> &meters);

 private:
  LoudnessMeter state_;  // gating blocks and range windows
  LoudnessMeter tail_;   // the range windows that cross the cut after the span
  bool has_tail_ = false;
  TruePeakMeter peak_;
};

// One file to measure, and what came of it.
struct MeasuredFile {
  explicit MeasuredFile(const char *p) : path(p) {}
  const char *path;
  std::string error;  // why it could not be measured (missing, not audio, empty, truncated)
  Loudness result{};
  std::vector<std::unique_ptr<SpanMeter>> spans;  // its meters, one per span
};

// Measures every file, long ones in spans, up to one thread per core.
// `progress`, when set, is called on the calling thread about fifty times a
// second, and once at the end, with the frames measured of the files'
// total. Once `cancel` holds true, each span stops at its next block and
// the spans not started are not: their files get the error kCancelled.
// Each file ends with `result` set or `error` saying why not.
using FramesProgress = std::function<void(int64_t done, int64_t total)>;
constexpr char kCancelled[] = "cancelled";
void MeasureFiles(std::vector<MeasuredFile> &files, const FramesProgress &progress = {},
                  const std::atomic<bool> *cancel = nullptr);

// The album's values over the files measured without error.
Loudness Album(const std::vector<MeasuredFile> &files);

// dB of a linear peak; -infinity for 0.
double PeakDb(double linear);

// `v` rounded to hundredths, a negative zero made positive: what the
// commands print, so a value just below zero never shows as "-0.00".
double Hundredths(double v);

}  // namespace Tormel::Vorna::Core::Audio

#endif  // VORNA_AUDIO_FILE_LOUDNESS_H_
