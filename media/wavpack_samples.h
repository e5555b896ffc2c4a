// A WavPack file's integer PCM samples through libwavpack, which decodes
// them faster than FFmpeg's decoder (bench/decode_only --input beside
// --ffmpeg shows both), as
// the same floats: 8-bit x / 128, 16-bit x / 32768, 24-bit x / 2^23,
// 32-bit x / 2^31, each rounded once.
//
//   WavpackSamples w;
//   if (w.Open(fd, rate, channels, frames)) ...  // else FFmpeg's decoder reads it
//   while (size_t n = w.Read(samples, frames)) ...
//   if (!w.error().empty()) ...                   // "is truncated or damaged after 0:05.1"
//
// Only what FFmpeg's decoder would give bit for bit is taken: integer
// samples that fill their bytes (8, 16, 24, 32 bits), no float, no DSD,
// no correction file (FFmpeg reads none), and a header that agrees with
// what FFmpeg's look at the file found (rate, channels, length). Open
// declines the rest, and the caller keeps FFmpeg; so does a build without
// libwavpack. A block whose checksum fails stops the stream there, and so
// does one libwavpack cannot parse: a stream that ends before the frames
// its header counts is truncated or damaged, never a clean end.
#ifndef VORNA_MEDIA_WAVPACK_SAMPLES_H_
#define VORNA_MEDIA_WAVPACK_SAMPLES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

class WavpackSamples {
 public:
  WavpackSamples();
  ~WavpackSamples();
  WavpackSamples(const WavpackSamples &) = delete;
  WavpackSamples &operator=(const WavpackSamples &) = delete;

  // Opens the WavPack file on `fd` (not taken over; read with pread, its
  // offset left alone). False when libwavpack cannot open it or it is not
  // a file this reader takes; nothing is then said, FFmpeg's decoder
  // reads it instead.
  bool Open(int fd, int rate, int channels, int64_t frames);

  // Up to `frames` interleaved frames into `samples`; 0 at the end or on
  // a damaged block (then error() says what).
  size_t Read(float *samples, size_t frames);

  // "" at a clean end, else "is damaged after 0:05.1 (invalid audio
  // data)" (a checksum failed) or "is truncated or damaged after 0:05.1".
  const std::string &error() const { return error_; }

 private:
  struct Source;  // the file as libwavpack's reader callbacks see it

  std::unique_ptr<Source> source_;
  void *context_ = nullptr;  // WavpackContext
  int channels_ = 0, rate_ = 0;
  float scale_ = 0;
  int64_t decoded_ = 0;
  std::vector<int32_t> codes_;
  std::string error_;
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_WAVPACK_SAMPLES_H_
