// Lossless gain on an Ogg Opus file: the ID header's output gain (a signed
// 16-bit count of 1/256 dB that every decoder applies, RFC 7845 5.1) is
// raised by the gain asked for, and the R128_TRACK_GAIN / R128_ALBUM_GAIN
// comments, which are relative to it, are lowered by as much, so a player
// that applies them plays the file as loud as before. The audio packets
// are copied byte for byte.
//
//   OpusGainChange change;
//   std::string error = RewriteOpusOutputGain(bytes, OpusGainSteps(-3.0), sink, &change);
//
// The input is hostile: every page and header field is checked before it
// is used, and anything but a single Opus stream (a chained or multiplexed
// Ogg file, a damaged page, a header past the ID header's limits) is
// refused with the reason, never half rewritten. When the new comment
// packet takes more or fewer pages, the pages after it are renumbered and
// their checksums made again; the audio pages keep their bytes otherwise.
#ifndef VORNA_MEDIA_OPUS_OUTPUT_GAIN_H_
#define VORNA_MEDIA_OPUS_OUTPUT_GAIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Tormel::Vorna::Core::Media {

// The nearest count of 1/256 dB to `db` (saturated to what a header can hold).
int OpusGainSteps(double db);

struct OpusGainChange {
  int old_gain = 0;  // the header's output gain before and after, 1/256 dB
  int new_gain = 0;
  int tags_adjusted = 0;  // R128 comments moved with it
};

// Receives the rewritten file's bytes in order; false stops the rewrite.
using ByteSink = std::function<bool(const unsigned char *bytes, size_t size)>;

// Writes `file` (a whole Ogg Opus file) to `sink` with the output gain
// raised by `steps` (1/256 dB) and the R128 comments lowered to match.
// "" when done, else why the file was refused (and `sink` may have had
// part of it: write to a temporary, as ReplaceFile does).
std::string RewriteOpusOutputGain(std::span<const unsigned char> file, int steps,
                                  const ByteSink &sink, OpusGainChange *change);

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, not reflected, no
// final xor) of `bytes` with its checksum field taken as zero.
uint32_t OggPageCrc(std::span<const unsigned char> page);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OPUS_OUTPUT_GAIN_H_
