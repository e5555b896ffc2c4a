// Lossy input, and keeping its rate when it is encoded again.
//
// Decoding an MP3, Vorbis or Opus file and encoding the result again costs
// quality, so `vorna gain` asks for --reencode first. When it is given, OUT's
// encoder is set through libsndfile's two knobs to what IN was made at:
//
//   MP3 out      the bitrate mode IN had (constant stays constant; variable
//                becomes average, libsndfile's way to aim at a rate) at IN's
//                bitrate (SFC_SET_BITRATE_MODE, SFC_SET_COMPRESSION_LEVEL:
//                320 - level * 288 kb/s at 32 kHz and up)
//   Opus out     variable bitrate aiming at IN's (level: (1 - level) * 250 +
//                6 kb/s per channel)
//   Vorbis out   the quality whose nominal rate is nearest IN's (Vorbis has
//                no bitrate knob in libsndfile: level is 1 - quality)
//
// IN's bitrate is TagLib's (its average over the stream).
#ifndef VORNA_MEDIA_LOSSY_SETTINGS_H_
#define VORNA_MEDIA_LOSSY_SETTINGS_H_

#include <sndfile.h>

#include <string>

namespace Tormel::Vorna::Core::Media {

// MP3, Ogg Vorbis or Opus: a format whose decoding is not its encoder's input.
bool IsLossy(int sf_format);

// "MP3", "Ogg Vorbis", "Opus" (or "lossy") for messages.
const char *LossyName(int sf_format);

struct EncoderAim {
  bool set = false;        // false: OUT's encoder keeps libsndfile's defaults
  int bitrate_mode = -1;   // SF_BITRATE_MODE_*, or -1 to leave it
  double level = 0;        // SFC_SET_COMPRESSION_LEVEL's argument
  int in_kbps = 0;         // IN's bitrate, 0 when unknown
  std::string what;        // "constant 192 kb/s", "quality 5 (about 160 kb/s)"
};

// How to set an encoder of `out_format` to keep what IN (`in`, read from
// `in_path`, of `in_format`) was encoded at.
EncoderAim AimLike(const char *in_path, SNDFILE *in, const SF_INFO &in_info, int out_format);

// Applies `aim` to `out`, opened for writing and not written yet; false when
// libsndfile refused.
bool SetEncoder(SNDFILE *out, const EncoderAim &aim);

// The average bitrate of the file open on `fd` (kb/s, as TagLib reads it),
// 0 when unknown.
int FileKbps(int fd, int sf_format);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_LOSSY_SETTINGS_H_
