// Opening an audio file to decode it (gain, loudness, the file side), with
// the refusals they share, each a sentence naming the file:
//
//   missing or unreadable    "cannot open 'x.wav': No such file or directory"
//   a folder, a device       "'x' is not a regular file"
//   not audio                "'notes.txt' is not an audio file libsndfile can read (...)"
//   header promises more     "'x.wav' is truncated: its header promises ... frames, it holds ..."
//
// libsndfile itself reads a WAV or AIFF whose data chunk runs past the end
// of the file as a shorter file, and only notes the shortfall in its log;
// a truncated file is refused here instead, so a cut-off download is not
// measured or processed as if it were whole. Compressed formats (FLAC, Ogg)
// show the cut only when decoding reaches it: ReadShortfall tells that.
#ifndef VORNA_MEDIA_AUDIO_INPUT_H_
#define VORNA_MEDIA_AUDIO_INPUT_H_

#include <sndfile.h>
#include <sys/stat.h>

#include <string>

namespace Tormel::Vorna::Core::Media {

class AudioInput {
 public:
  AudioInput() = default;
  ~AudioInput();
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;

  // Opens `path` for reading; false with the reason in *error.
  bool Open(const char *path, std::string *error);

  SNDFILE *file() const { return file_; }
  const SF_INFO &info() const { return info_; }
  const struct stat &stat() const { return stat_; }
  const std::string &path() const { return path_; }

  // Reads up to `frames` frames of float samples (full scale +-1.0) into
  // `samples`; 0 at the end or on a decoding error.
  sf_count_t ReadFloat(float *samples, sf_count_t frames);

  // After reading to the end, having got `frames_read` frames: "" when the
  // whole file decoded, else why not ("'x.flac' is truncated or damaged:
  // ...").
  std::string ReadShortfall(sf_count_t frames_read) const;

 private:
  SNDFILE *file_ = nullptr;
  SF_INFO info_{};
  struct stat stat_ {};
  std::string path_;
};

// "1:02.5" for a count of frames at `rate`, for messages.
std::string Duration(sf_count_t frames, int rate);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_AUDIO_INPUT_H_
