// What libsndfile itself carries from IN to OUT, set on OUT before its
// first sample is written (libsndfile writes these chunks in the header):
//
//   strings       title, artist, comment, ... (RIFF INFO, AIFF NAME/AUTH/
//                 ANNO/COMT/(c), Vorbis comments, ...), each only when it is
//                 valid UTF-8: libsndfile's FLAC and Ogg writers fail, some
//                 by freeing twice, on other bytes
//   bext          Broadcast WAV's description, originator, time reference,
//                 UMID, loudness values and coding history
//   cart          the AES46 cart chunk
//   cue points    WAV "cue " and AIFF markers
//   instrument    WAV "smpl", AIFF "INST": base note, gains, loops
//
// Whatever OUT's format has no room for is named, so the command can say.
// Text that was not UTF-8 is not named here: the tag copy carries the
// original bytes where the formats allow, and names what it cannot.
#ifndef VORNA_MEDIA_SNDFILE_METADATA_H_
#define VORNA_MEDIA_SNDFILE_METADATA_H_

#include <sndfile.h>

#include <string>
#include <string_view>
#include <vector>

namespace Tormel::Vorna::Core::Media {

bool IsValidUtf8(std::string_view text);

// Copies from `in` (open for reading) to `out` (open for writing, nothing
// written yet); returns the names of what `out` refused ("bext chunk", ...).
std::vector<std::string> CopySndfileMetadata(SNDFILE *in, SNDFILE *out);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_SNDFILE_METADATA_H_
