// Where each channel of a file is meant to sound, whatever order its format
// keeps them in.
//
// Positions are numbered as WAVE_FORMAT_EXTENSIBLE's channel-mask bits (and
// FFmpeg's AV_CH_* bits, which follow them), so a WAV mask, a decoder's
// layout and libsndfile's channel map all translate without a table of
// their own. A layout lists one position per channel, in the file's order.
//
//   ChannelLayout in = VorbisOrder(6);               // L C R Ls Rs LFE
//   std::vector<int> from = Reorder(in, DefaultOrder(6));  // to L R C LFE Ls Rs
//
// The default orders (FLAC's, and WAV's when no mask says otherwise) and
// the Vorbis order (Ogg Vorbis, Opus mapping family 1) are those formats'
// own for 1 to 8 channels; past 8 the positions are unknown.
#ifndef VORNA_MEDIA_CHANNEL_LAYOUT_H_
#define VORNA_MEDIA_CHANNEL_LAYOUT_H_

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

enum Speaker : int {
  kUnknownSpeaker = -1,
  kFrontLeft = 0,
  kFrontRight,
  kFrontCentre,
  kLowFrequency,
  kBackLeft,
  kBackRight,
  kFrontLeftOfCentre,
  kFrontRightOfCentre,
  kBackCentre,
  kSideLeft,
  kSideRight,
  kTopCentre,
  kTopFrontLeft,
  kTopFrontCentre,
  kTopFrontRight,
  kTopBackLeft,
  kTopBackCentre,
  kTopBackRight,
  kLowFrequency2 = 35,  // FFmpeg's second LFE
};

using ChannelLayout = std::vector<Speaker>;

ChannelLayout DefaultOrder(int channels);
ChannelLayout VorbisOrder(int channels);

// The layout of a WAVE_FORMAT_EXTENSIBLE mask for `channels` channels:
// the mask's positions in bit order, the channels past them unknown (as
// Microsoft defines it); the default order when the mask is 0.
ChannelLayout FromMask(uint64_t mask, int channels);

// The layout libsndfile reads for `file` (a WAV's or CAF's channel map, an
// AIFF's), else the default order for its channel count.
ChannelLayout SndfileLayout(SNDFILE *file, int channels);

// Gives `file`, opened for writing and not written yet, the channel map of
// `layout` (WAV writes it as its WAVE_FORMAT_EXTENSIBLE mask); nothing for
// mono or stereo, or a layout that holds unknown positions.
void SetSndfileLayout(SNDFILE *file, const ChannelLayout &layout);

// BS.1770's weight of each channel: 0 for an LFE, 1.41 (+1.5 dB) for the
// surrounds (side and back), 1 for the rest, an unknown position included.
std::vector<double> LoudnessWeights(const ChannelLayout &layout);

// For each channel of `to`, the channel of `from` at the same position (a
// side surround standing for a back one, and back for side, where `to`
// has not both); empty when some position of `to` is not in `from`
// exactly once.
std::vector<int> Reorder(const ChannelLayout &from, const ChannelLayout &to);

// "5.1 (L R C LFE Ls Rs)"-like text for messages: the positions in order.
std::string LayoutText(const ChannelLayout &layout);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_CHANNEL_LAYOUT_H_
