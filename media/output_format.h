// Which format `vorna gain` writes OUT in.
//
// The container comes from OUT's name, as every audio tool a user knows
// picks it: song.flac is FLAC, take.aiff AIFF, voice.opus Opus in Ogg,
// and any other extension libsndfile registers for a container it writes.
// The sample encoding stays IN's (16-bit PCM stays 16-bit, float stays
// float) whenever the container holds it, 8-bit PCM crossing between its
// signed and unsigned spellings; where the container cannot hold it (float
// into FLAC, PCM into Ogg), the choice is refused with the encodings the
// container does hold, never silently converted. A container that names
// its encoding (.opus, .mp3) uses that one.
//
// --format overrides either half, or both:
//
//   --format flac          container FLAC, encoding as above
//   --format pcm24         container from the name, encoding 24-bit PCM
//   --format wav:float     both
//
// Containers: wav aiff au caf flac ogg opus mp3 w64 rf64 (and libsndfile's
// other extensions). Encodings: pcm8 s8 u8 pcm16 pcm24 pcm32 float double
// ulaw alaw vorbis opus mp3 alac16 alac20 alac24 alac32.
#ifndef VORNA_MEDIA_OUTPUT_FORMAT_H_
#define VORNA_MEDIA_OUTPUT_FORMAT_H_

#include <sndfile.h>

#include <string>

namespace Tormel::Vorna::Core::Media {

struct OutputFormat {
  int format = 0;     // libsndfile's SF_FORMAT_* container | encoding | byte order
  std::string error;  // why there is none, when format is 0
};

// The format for writing `out_path` from an input described by `in`;
// `option` is the format asked for ("flac", "pcm24", "wav:float"), or null.
// Refusals call the option `format_word` and the file `output_word`.
OutputFormat ChooseOutputFormat(const std::string &out_path, const SF_INFO &in,
                                const char *option, const char *format_word = "format",
                                const char *output_word = "output");

// "16-bit PCM", "32-bit float", ... for messages.
std::string EncodingName(int format);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OUTPUT_FORMAT_H_
