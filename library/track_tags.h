// What a library keeps of one audio file, read with TagLib: its tags and
// the stream's own properties.
//
// TagLib's unified property map is read, so a FLAC's or Ogg's Vorbis
// comment, an MP3's or WAV's ID3v2 frames (ReplayGain in TXXX frames), an
// APEv2 tag and an MP4's atoms all answer to the same keys; ReplayGain is
// also looked for in the MP4 freeform atoms and ASF attributes the map
// leaves out. One TrackTags is read per
// file, from any thread: TagLib keeps no shared state while reading.
#ifndef VORNA_LIBRARY_TRACK_TAGS_H_
#define VORNA_LIBRARY_TRACK_TAGS_H_

#include <optional>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Library {

// Text is in NFC (text_form.h), whatever form the file held it in.
struct TrackTags {
  std::string title;  // the title tag, else the file's name without its extension
  std::vector<std::string> artists;  // every ARTIST value, in the file's order
  std::string album, album_artist;   // empty when the file has none
  int track_number = 0;                     // 0 when the file has none
  double duration = 0;                      // seconds
  // A FLAC cut short: `duration` is then what its frames hold, and this
  // what its header claims.
  std::optional<double> header_duration;
  int sample_rate = 0;                      // Hz
  int channels = 0;
  // ReplayGain values, absent when the file holds none (or none that parse):
  // gains in dB, peaks linear (1.0 is full scale).
  std::optional<double> track_gain, track_peak, album_gain, album_peak;
};

// The artists as one text for reading: the values joined with "; ".
std::string JoinedArtists(const std::vector<std::string> &artists);

// Reads `path`. False, with `error` saying why, when the file cannot be
// opened ("cannot open: Permission denied") or TagLib cannot read it as
// audio (not audio, truncated, an extension it does not know).
// Matroska, WebM and TAK, which TagLib has no reader for, are read through
// the decoder's container (media/audio_decoder.h): its stream's properties
// and FFmpeg's tags.
bool ReadTrackTags(const std::string &path, TrackTags &out, std::string &error);

// "-6.52 dB" or "+1.3" as ReplayGain writes gains; "0.988" as it writes
// peaks. Absent when the text holds no number.
std::optional<double> ParseReplayGain(const std::string &text);

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_TRACK_TAGS_H_
