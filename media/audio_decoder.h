// Decoding a music file of any format FFmpeg's libraries read (MP4/M4A with
// AAC or ALAC, Opus, Ogg Vorbis/FLAC/Speex, WMA, WavPack, Monkey's Audio,
// Musepack, TAK, Matroska/WebM, MP2/MP3, ...) into interleaved float
// samples, with the channel layout its container states.
//
//   AudioDecoder d;
//   if (!d.Open(fd, &error)) ...        // error: "not an audio format vorna reads"
//   while (size_t n = d.Read(samples, frames)) ...
//   if (!d.error().empty()) ...         // "damaged after 0:05.1"
//
// Samples are converted exactly as libsndfile converts them, so a file
// measures the same bits by either path: 16-bit x / 32768, 32-bit x / 2^31
// (24-bit lossless codecs deliver their codes in the top bits), 8-bit
// (x - 128) / 128, float as it is.
//
// The file is hostile until checked: only the audio demuxers named in the
// .cpp are tried (no playlists, no URLs, no external references), probing
// reads at most 5 MB, a packet is at most 16 MiB, a single allocation at
// most 256 MiB, the rate and channel count may not change mid-stream, and
// a stream that keeps failing stops after a bounded number of errors (MPEG
// audio passes over a damaged frame, with a note on stderr, as libsndfile's
// MPEG decoder does; other codecs stop at the first). One
// decoding thread: the callers run one decoder per core.
#ifndef VORNA_MEDIA_AUDIO_DECODER_H_
#define VORNA_MEDIA_AUDIO_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/channel_layout.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;

namespace Tormel::Vorna::Core::Media {

class AudioDecoder {
 public:
  AudioDecoder() = default;
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder &) = delete;
  AudioDecoder &operator=(const AudioDecoder &) = delete;

  // Opens the file on `fd` (not taken over; it must stay open while
  // decoding, and its offset is left alone) at its best audio stream. False with a reason that
  // describes the file, without its name ("is not an audio format vorna
  // reads", "is TAK audio, which vorna has no decoder for").
  bool Open(int fd, std::string *error);

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  const ChannelLayout &layout() const { return layout_; }
  // Frames the container states (exact for MP4, FLAC, WavPack...; from the
  // bitrate for some), 0 when it states none.
  int64_t stated_frames() const { return stated_frames_; }
  // True when the stated length is an estimate rather than a count.
  bool stated_is_estimate() const { return stated_is_estimate_; }
  bool lossy() const { return lossy_; }
  // The bits of a lossless codec's samples (16, 24, 32), 0 for float or lossy.
  int bits() const { return bits_; }
  bool float_samples() const { return float_samples_; }
  // "AAC", "ALAC", "Opus", ... and the container's "MP4", "Matroska", ...
  const std::string &codec_name() const { return codec_name_; }
  const std::string &container_name() const { return container_name_; }

  // The container's tags, then the audio stream's, as FFmpeg has them
  // ("title", "ARTIST", ...: keys in the file's own case), in their order.
  std::vector<std::pair<std::string, std::string>> Tags() const;

  // Up to `frames` interleaved frames into `samples`; 0 at the end or on
  // an error (then error() says what).
  size_t Read(float *samples, size_t frames);

  // After Read returned 0: "" at a clean end, else what went wrong
  // ("is truncated after 0:05.1", "is damaged after 0:05.1 (Invalid data
  // found when processing input)").
  const std::string &error() const { return error_; }

 private:
  bool Fail(const std::string &why);
  bool Broken(int av_error);  // a read or decoding error: truncated or damaged
  bool SkipsDamage(int av_error);  // true when a damaged MPEG frame is passed over, with a note
  bool NextFrame();  // the next decoded frame into frame_; false at the end or an error
  void Close();
  static int ReadFd(void *opaque, uint8_t *buffer, int size);
  static int64_t SeekFd(void *opaque, int64_t offset, int whence);

  int fd_ = -1;
  int64_t at_ = 0;  // where the next read starts
  AVIOContext *io_ = nullptr;
  AVFormatContext *format_ = nullptr;
  AVCodecContext *codec_ = nullptr;
  AVPacket *packet_ = nullptr;
  AVFrame *frame_ = nullptr;
  int stream_ = -1;
  int rate_ = 0, channels_ = 0, bits_ = 0;
  bool lossy_ = false, float_samples_ = false;
  int64_t stated_frames_ = 0;
  bool stated_is_estimate_ = false;
  ChannelLayout layout_;
  std::string codec_name_, container_name_;
  int in_frame_ = 0;       // frames of frame_ already handed out
  int64_t decoded_ = 0;    // frames handed out so far
  bool draining_ = false;  // the demuxer ended; the decoder is being flushed
  bool ended_ = false;
  bool ogg_cut_ = false;  // an Ogg file that ends without its end-of-stream page
  bool skips_damaged_frames_ = false;  // MPEG audio: a damaged frame is skipped
  int damaged_in_a_row_ = 0;
  int64_t damaged_ = 0;
  std::string error_;
};

// "1:02.5" for a count of frames at `rate`, for messages.
std::string Duration(int64_t frames, int rate);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_AUDIO_DECODER_H_
