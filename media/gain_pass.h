// One pass of a file's audio through a gain: decoded a block at a time
// (memory stays the same whatever the file's length), put in OUT's channel
// order, scaled, and written to an open libsndfile output.
//
// Float encodings keep samples beyond full scale; integer ones cannot, so
// such samples are clipped to full scale (NaN written as silence) and
// counted. Integer samples are rounded to the nearest code, so 0 dB gives
// back every sample of a PCM file; into 32-bit codes from integer codes
// the gain is applied to the codes in double (audio/pcm_gain.h), as a
// float's 24 bits would lose the low 8.
#ifndef VORNA_MEDIA_GAIN_PASS_H_
#define VORNA_MEDIA_GAIN_PASS_H_

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/audio_input.h"
#include "media/channel_layout.h"

namespace Tormel::Vorna::Core::Media {

// Full-scale bits of an integer encoding (libsndfile reads its codes as
// code / 2^(bits-1)), or 0 for encodings that store floats, or code them
// lossily from floats, and so keep samples beyond full scale.
int IntegerBits(int sf_format);

// The extension of the container `sf_format` names ("wav", "flac").
std::string ContainerExtension(int sf_format);

// The order OUT keeps its channels in, for IN's layout `in`: Ogg's is
// Vorbis's; WAV, AIFF and CAF say IN's in their channel map; the rest have
// only their default order.
Media::ChannelLayout LayoutWritten(const Media::ChannelLayout &in, int out_format);

struct GainPass {
  double db = 0;
  double volume = 1;
  int bits = 0;             // IntegerBits of OUT's format
  std::vector<int> order;   // for each channel written, the one read; empty: as read
  bool measure = false;     // measure the true peak of what is written
  // Measure it with the exact meter too, where rounding to few bits can
  // lift it: only readings above `exact_from` (linear) need be exact.
  bool exact = false;
  double exact_from = 0;
  // Called after each block with the frames written; false stops the pass.
  std::function<bool(int64_t done)> progress;
};

struct PassResult {
  enum Outcome { kDone, kWriteFailed, kShortInput, kStopped } outcome = kDone;
  std::string error;  // for kWriteFailed (libsndfile's words) and kShortInput
  uint64_t clipped = 0;
  double true_peak = 0;  // linear, of what was written, when measured
};

// Reads `in` from where it stands to its end through `pass` into `out`.
PassResult RunGainPass(AudioInput &in, SNDFILE *out, const GainPass &pass);

// IN's true peak by the exact meter, read from its start; then back at the
// start. Negative when IN cannot be read again.
double ExactPeakOf(AudioInput &in);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_GAIN_PASS_H_
