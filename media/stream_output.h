// Audio written to a stream that cannot seek back (standard output, a
// pipe), in the containers that allow it: FLAC, whose encoder streams, and
// WAV, whose header states the data's length before the data, so the
// length must be known up front (IN's frame count). A WAV stream can
// carry chunks of IN's (bext, LIST INFO, id3, ...) before its data.
//
//   SNDFILE *out = OpenStreamOutput(1, &info, frames, &error);
//
// libsndfile writes FLAC to a pipe itself; for WAV it would need to seek
// back and fill in the sizes, so the header is written here, complete,
// and the samples follow as raw data of the same encoding. Data over
// 4 GiB has no 32-bit size, and is refused (as is an unknown length).
#ifndef VORNA_MEDIA_STREAM_OUTPUT_H_
#define VORNA_MEDIA_STREAM_OUTPUT_H_

#include <sndfile.h>

#include <string>

namespace Tormel::Vorna::Core::Media {

// True for the containers OpenStreamOutput writes.
bool StreamableFormat(int format);

// Opens `fd` for writing `frames` frames as `info` describes; null with
// the reason in *error. `frames` may be SF_COUNT_MAX (unknown) for FLAC.
// `wav_chunks`, whole RIFF chunks, go between a WAV's format and its data.
// A refusal names the format option `format_word`.
SNDFILE *OpenStreamOutput(int fd, SF_INFO *info, sf_count_t frames, std::string *error,
                          const std::string &wav_chunks = std::string(),
                          const char *format_word = "format");

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_STREAM_OUTPUT_H_
