// Carries an input file's tags and pictures into the file `vorna gain`
// made from it, once OUT's audio is written and closed.
//
// Between files of one tag family everything goes across as stored:
//
//   FLAC, Ogg Vorbis, Opus   every Vorbis comment field, byte for byte, in
//                            order and in its own case; pictures as FLAC
//                            PICTURE blocks or METADATA_BLOCK_PICTURE fields,
//                            whichever OUT holds; FLAC to FLAC also keeps
//                            APPLICATION and CUESHEET blocks, an ID3v2 tag
//                            before "fLaC", and a SEEKTABLE made anew for
//                            OUT's frames
//   MP3, WAV, AIFF           every ID3v2 frame (APIC pictures included), in
//                            IN's ID3v2 version; WAV to WAV also its RIFF
//                            INFO; MP3 to MP3 also APEv2 and ID3v1
//
// A second tag's fields (MP3's APEv2 and ID3v1, a WAV's RIFF INFO, AIFF's
// NAME, AUTH, ANNO, COMT and (c) chunks) join the first tag's where it has
// none of that name, so they reach OUT of any family. The user.* extended
// attributes go across too. A lossy IN's encoder settings (ENCODER,
// ENCODER_OPTIONS, ID3v2's TSSE) describe an encoding OUT no longer has:
// they are left out and listed in `dropped`.
//
// Across families, fields go through TagLib's property map (TITLE, ARTIST,
// MUSICBRAINZ_TRACKID, ... each with all its values) and pictures are
// converted (PICTURE to APIC and back). ReplayGain tags are kept true:
// their gains and peaks are shifted by the gain applied.
//
// Afterwards OUT is read back and compared with IN: whatever did not arrive
// (a field OUT's format has no place for, a picture where there is no
// picture, everything beyond libsndfile's strings in a CAF or AU, a WAV or
// AIFF chunk OUT lacks, FLAC blocks, text that is not UTF-8 where it cannot
// go as stored) is named in `lost`, for the command to say.
#ifndef VORNA_MEDIA_TAG_COPY_H_
#define VORNA_MEDIA_TAG_COPY_H_

#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

struct TagCopy {
  std::string error;              // OUT could not be tagged (a write that failed or went in
                                  // short among the causes): not to be used; empty when it was
  std::vector<std::string> lost;     // field names, then "N picture(s)", not carried over
  std::vector<std::string> dropped;  // encoder settings left out: untrue of OUT
};

// Copies the tags of `in_path` (libsndfile format `in_format`) into the
// file open on `out_fd` (format `out_format`; the descriptor stays open and
// its offset is left anywhere). `factor` is the linear gain the audio got.
TagCopy CopyTags(const char *in_path, int in_format, int out_fd, int out_format, double factor);

// The names of what `in_path` carries, as `lost` would list them, for an
// OUT that cannot be tagged once written (a stream) of `out_format`: a FLAC
// stream holds what libsndfile wrote of IN's strings, a WAV stream nothing.
std::vector<std::string> TagNames(const char *in_path, int in_format, int out_format);

// For a WAV stream made from a WAV IN: IN's chunks other than its audio
// and format (tags, INFO, bext, cue points, ...) as stored, for the stream
// to carry before its data; empty for other INs.
std::string WavStreamChunks(const char *in_path, int in_format);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_TAG_COPY_H_
