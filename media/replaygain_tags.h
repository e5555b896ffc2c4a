// ReplayGain 2.0 tags, written the way the scanners players rely on write
// them, without touching the audio (FLAC frames and MD5, Ogg audio packets,
// MP3 frames, WAV and AIFF sample chunks stay byte for byte):
//
//   FLAC, Ogg Vorbis      REPLAYGAIN_TRACK_GAIN=-3.37 dB
//                         REPLAYGAIN_TRACK_PEAK=0.988553
//                         REPLAYGAIN_ALBUM_GAIN, REPLAYGAIN_ALBUM_PEAK (album)
//                         REPLAYGAIN_REFERENCE_LOUDNESS=-18.00 LUFS
//   Opus                  R128_TRACK_GAIN=-1375, R128_ALBUM_GAIN (album):
//                         Q7.8 dB relative to -23 LUFS (RFC 7845), applied on
//                         top of the header's output gain; no REPLAYGAIN_*
//   MP3, WAV, AIFF        ID3v2 TXXX frames named as the Vorbis comments
//   MP4 (M4A)             freeform atoms ----:com.apple.iTunes:REPLAYGAIN_*
//   WMA                   ASF attributes REPLAYGAIN_* (Unicode strings)
//   WavPack, Monkey's     APEv2 items REPLAYGAIN_*
//   Audio, Musepack
//
// Keys are upper case, as Debian's rsgain writes them; numbers as above in
// every format.
//
// Tags of the same names already there are replaced (in any case, a TXXX
// frame where it stood); the others stay as they are, Vorbis comment keys
// in their own case. So that no second, stale gain is left for a player to
// find, an MP3's APEv2 tag holding ReplayGain items gets the new ones, and
// RVA2 frames for the track (and, with the album values, the album) the
// new gain.
//
// The file is written all or nothing (media/staged_commit.h): in place
// when the new tags fit on the page where the old ones changed, else by
// replacing the whole file. A file with no write permission bit is refused
// even for root.
//
// The same arithmetic keeps ReplayGain tags true when `vorna gain` scales a
// file: ShiftedReplayGain gives a tag's value after a linear `factor`.
#ifndef VORNA_MEDIA_REPLAYGAIN_TAGS_H_
#define VORNA_MEDIA_REPLAYGAIN_TAGS_H_

#include <optional>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core::Media {

struct ReplayGainValues {
  double track_gain_db;  // to the reference: reference - integrated loudness
  double track_peak;     // linear (1.0 is full scale)
  bool album = false;    // write the album pair too
  double album_gain_db = 0;
  double album_peak = 0;
  double reference_lufs = -18.0;
};

// Tags `path` (format told by its first bytes or by libsndfile, never by
// its name); "" when done, else why not, the
// file then as it was.
std::string WriteReplayGain(const char *path, const ReplayGainValues &values);

// Whether WriteReplayGain has a place for tags in the file at `path`, and
// the formats it has one in ("FLAC, Ogg Vorbis, ... and Musepack files"),
// for messages that point a user at tagging.
bool CanWriteReplayGain(const char *path);
const char *ReplayGainFormats();

// R128_*_GAIN's integer for a ReplayGain gain to `reference_lufs`:
// round(256 * (gain + (-23 - reference))), kept within 16 bits.
int R128Gain(double gain_db, double reference_lufs);

// The value a ReplayGain tag (REPLAYGAIN_*_GAIN or _PEAK, R128_*_GAIN, any
// case) should hold once the audio is scaled by `factor`; nothing for
// other tags or a value that is not a number.
std::optional<std::string> ShiftedReplayGain(std::string_view key, std::string_view value,
                                             double factor);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_REPLAYGAIN_TAGS_H_
