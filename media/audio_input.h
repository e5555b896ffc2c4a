// Opening an audio file to decode it (gain, loudness, scan --loudness, the
// file side), with the refusals they share, each a sentence naming the
// file and saying what is wrong with it:
//
//   missing or unreadable    "cannot open 'x.wav': No such file or directory"
//   a folder, a device       "'x' is not a regular file"
//   not audio                "'notes.txt' is not an audio format vorna reads"
//   header promises more     "'x.wav' is truncated: its header promises ... frames, it holds ..."
//   cut short or damaged     "'x.m4a' is truncated or damaged after 0:05.1 (...)"
//   unmeasurable shape       "'x.wav' has a sample rate of 4 Hz; vorna reads 16 Hz to 2822400 Hz"
//
// Two decoders sit behind it, each where it is the faster (bench/loudness
// shows the figures), or where the other misreads: libsndfile for WAV,
// AIFF, FLAC, MP3 and the other formats it reads, through a buffered
// reader (media/sndfile_source.h); FFmpeg's libraries
// (media/audio_decoder.h) for all of Ogg (Vorbis, Opus, FLAC, Speex),
// AIFF and CAF past stereo (libsndfile reads their channel maps past the
// end of its own buffer), MPEG audio that does not count its own frames
// (libsndfile stops at a guessed length: media/mpeg_frame_count.h) and
// everything libsndfile cannot read (MP4/M4A,
// WMA, WavPack, Monkey's Audio, Musepack, TAK, Matroska/WebM, ...); a
// WavPack file's integer samples then come from libwavpack, the faster
// (media/wavpack_samples.h), and an Ogg FLAC file's from libFLAC
// (media/ogg_flac_samples.h), FFmpeg's look at it describing the file. All
// give the same float samples for the same codes, and the channel layout
// by position (layout()).
//
// libsndfile itself reads a WAV or AIFF whose data chunk runs past the end
// of the file as a shorter file, and only notes the shortfall in its log;
// a truncated file is refused here instead, so a cut-off download is not
// measured or processed as if it were whole. Compressed formats show the
// cut only when decoding reaches it: ReadShortfall tells that.
#ifndef VORNA_MEDIA_AUDIO_INPUT_H_
#define VORNA_MEDIA_AUDIO_INPUT_H_

#include <sndfile.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "media/audio_decoder.h"
#include "media/channel_layout.h"
#include "media/ogg_flac_samples.h"
#include "media/sndfile_source.h"
#include "media/wavpack_samples.h"

namespace Tormel::Vorna::Core::Media {

class AudioInput {
 public:
  AudioInput() = default;
  ~AudioInput();
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;

  // Opens `path` for reading; false with the reason in *error.
  bool Open(const char *path, std::string *error);

  // libsndfile's handle, for what it reads besides the samples (strings,
  // an MP3's bitrate mode); null for a format only FFmpeg reads.
  SNDFILE *file() const { return file_; }
  // The file as libsndfile describes one. From FFmpeg: format is
  // libsndfile's own where it knows the file (Ogg Vorbis and Opus, AIFF),
  // else the nearest
  // libsndfile encoding (SF_FORMAT_PCM_16 for 16-bit ALAC,
  // SF_FORMAT_OPUS for Opus, 0 for a lossy codec it has none for) with no
  // container, frames the container's stated length, seekable 0.
  const SF_INFO &info() const { return info_; }
  const struct stat &stat() const { return stat_; }
  const std::string &path() const { return path_; }
  const Media::ChannelLayout &layout() const { return layout_; }

  // Lossy (MP3, Vorbis, Opus, AAC, WMA, ...), and its name for messages.
  bool lossy() const;
  std::string FormatName() const;

  // Reads up to `frames` frames of float samples (full scale +-1.0) into
  // `samples`; 0 at the end or on a decoding error.
  sf_count_t ReadFloat(float *samples, sf_count_t frames);

  // Moves to frame `frame`: any frame of a file libsndfile decodes (seekable
  // in info()), frame 0 of any (FFmpeg's decoder starts again). False when
  // it cannot.
  bool Seek(sf_count_t frame);

  // After reading to the end, having got `frames_read` frames: "" when the
  // whole file decoded, else why not ("'x.flac' is truncated or damaged:
  // ...").
  std::string ReadShortfall(sf_count_t frames_read) const;

 private:
  bool OpenFfmpeg(std::string *error);

  std::unique_ptr<Media::SndfileSource> source_;  // what libsndfile reads file_ through
  SNDFILE *file_ = nullptr;
  std::unique_ptr<Media::AudioDecoder> decoder_;
  std::unique_ptr<Media::WavpackSamples> wavpack_;  // reads the samples of a WavPack decoder_ opened
  std::unique_ptr<Media::OggFlacSamples> ogg_flac_;  // and of an Ogg FLAC
  int fd_ = -1;  // the file FFmpeg reads
  int sndfile_format_ = 0;  // libsndfile's name for a file it opened and left to FFmpeg
  SF_INFO info_{};
  struct stat stat_ {};
  std::string path_;
  Media::ChannelLayout layout_;
};

// "1:02.5" for a count of frames at `rate`, for messages.
using Tormel::Vorna::Core::Media::Duration;

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_AUDIO_INPUT_H_
