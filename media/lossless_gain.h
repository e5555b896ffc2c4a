// A gain on a lossy file that leaves its audio as coded: Opus moves its ID
// header's output gain (media/opus_output_gain.h, exact to 1/256 dB, R128
// tags moved to match), MP3 every granule's global_gain by whole 1.5 dB
// steps (media/mp3_global_gain.h), with the undo record mp3gain reads.
// The result is written through media/replace_file.h, so a failure leaves
// the target as it was.
#ifndef VORNA_MEDIA_LOSSLESS_GAIN_H_
#define VORNA_MEDIA_LOSSLESS_GAIN_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "media/audio_input.h"

namespace Tormel::Vorna::Core::Media {

struct LosslessGain {
  enum Outcome { kDone, kRefused, kWriteFailed } outcome = kDone;
  std::string error;               // why not, for kRefused and kWriteFailed
  std::vector<std::string> notes;  // what was done, in words, when done
  double applied_db = 0;
  int mp3_steps = 0;               // MP3: the 1.5 dB steps moved
  int opus_old_gain = 0;           // Opus: the header's output gain, 1/256 dB
  int opus_new_gain = 0;
};

// The MP3 or Opus file `in` (open on `in_path`) gained by `db`, into
// `target` (`like`: the file whose owner, group and mode it takes, or
// null); `out_name` names it in messages. MP3 takes the nearest step, or
// with `ceiling` the step at or below `db`. `in_place`: `target` is IN, so
// a target not its caller's to replace is a refusal, not a failed write.
// A refusal says `reencode_word` ("set reencode") is the way past it.
LosslessGain GainLosslessly(const AudioInput &in, const char *in_path, const std::string &target,
                            const char *out_name, const struct stat *like, double db, bool ceiling,
                            bool in_place, const char *reencode_word);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_LOSSLESS_GAIN_H_
