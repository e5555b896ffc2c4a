// An Ogg FLAC file's integer PCM samples through libFLAC, which decodes
// them faster than FFmpeg's decoder and checks every frame's CRC (FFmpeg
// checks none), as the same floats: a b-bit code x is x / 2^(b-1)
// (8-bit x / 128, 16-bit x / 32768, 24-bit x / 2^23, 32-bit x / 2^31),
// rounded once.
//
//   OggFlacSamples f;
//   if (f.Open(fd, rate, channels, frames)) ...  // else FFmpeg's decoder reads it
//   while (size_t n = f.Read(samples, frames)) ...
//   if (!f.error().empty()) ...                   // "is damaged after 0:05.1 (...)"
//
// Only what FFmpeg's decoder would give bit for bit is taken: one logical
// FLAC stream (no stream multiplexed beside it, no chained second one,
// which FFmpeg decodes on and libFLAC does not), whose STREAMINFO agrees
// with what FFmpeg's look at the file found (rate, channels and, when it
// states one, length). FLAC's channel order is the stream's, which is the
// order FFmpeg's decoder gives too; the layout FFmpeg names stays the
// file's. Open declines the rest, and the caller keeps FFmpeg; so does a
// build without libFLAC.
//
// A frame whose CRC fails, lost sync or any other decoding error stops
// the stream there. An Ogg file cut inside a page or missing its
// end-of-stream page is truncated (as media/ogg_end.h tells), and a
// stream that ends before the frames STREAMINFO counts is truncated or
// damaged: never a clean end.
#ifndef VORNA_MEDIA_OGG_FLAC_SAMPLES_H_
#define VORNA_MEDIA_OGG_FLAC_SAMPLES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tormel::Vorna::Core::Media {

class OggFlacSamples {
 public:
  OggFlacSamples();
  ~OggFlacSamples();
  OggFlacSamples(const OggFlacSamples &) = delete;
  OggFlacSamples &operator=(const OggFlacSamples &) = delete;

  // Opens the Ogg FLAC file on `fd` (not taken over; read with pread, its
  // offset left alone) and reads its metadata. False when libFLAC cannot
  // open it or it is not a file this reader takes; nothing is then said,
  // FFmpeg's decoder reads it instead.
  bool Open(int fd, int rate, int channels, int64_t frames);

  // Up to `frames` interleaved frames into `samples`; 0 at the end or on
  // a damaged frame (then error() says what).
  size_t Read(float *samples, size_t frames);

  // "" at a clean end, else "is damaged after 0:05.1 (a frame fails its
  // checksum)", "is truncated after 0:05.1" (the Ogg file was cut) or
  // "is truncated or damaged after 0:05.1" (fewer frames than STREAMINFO
  // counts).
  const std::string &error() const { return error_; }

 private:
  struct Stream;  // libFLAC's decoder and what its callbacks see

  std::unique_ptr<Stream> stream_;
  std::string error_;
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_OGG_FLAC_SAMPLES_H_
