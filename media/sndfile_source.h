// A file descriptor as libsndfile's virtual reader, with a read buffer.
//
// Opened on a descriptor, libsndfile reads with one read() per request,
// and its MPEG decoder asks for a frame's header and then its body: about
// 46,000 system calls for ten minutes of a 320 kbit/s MP3. Here a request
// is served from a 64 KiB buffer filled with pread, so the descriptor's
// offset is never moved and the same file may be read by several readers
// at once.
//
//   SndfileSource source(fd);                  // fd owned from here on
//   SNDFILE *f = sf_open_virtual(source.io(), SFM_READ, &info, &source);
//   ... sf_readf_float(f, ...) ...
//   sf_close(f);                               // before source goes
//   if (!source.error().empty()) ...           // "Input/output error"
//
// libsndfile takes a failed read for the end of the file; the first
// failure is kept, so the caller can tell a read error from a short file.
#ifndef VORNA_MEDIA_SNDFILE_SOURCE_H_
#define VORNA_MEDIA_SNDFILE_SOURCE_H_

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

class SndfileSource {
 public:
  explicit SndfileSource(int fd);  // closed when the source goes
  ~SndfileSource();
  SndfileSource(const SndfileSource &) = delete;
  SndfileSource &operator=(const SndfileSource &) = delete;

  // The callbacks, with this source as their user data.
  SF_VIRTUAL_IO *io() { return &io_; }

  // strerror of the first read that failed, "" while none has.
  const std::string &error() const { return error_; }

 private:
  static sf_count_t Length(void *self);
  static sf_count_t Seek(sf_count_t offset, int whence, void *self);
  static sf_count_t Read(void *to, sf_count_t count, void *self);
  static sf_count_t Write(const void *from, sf_count_t count, void *self);
  static sf_count_t Tell(void *self);

  // Reads at `at` into `to`, retrying an interrupted or short read; the
  // bytes got, fewer only at the end of the file or on an error.
  sf_count_t ReadAt(int64_t at, char *to, sf_count_t count);

  int fd_;
  SF_VIRTUAL_IO io_{};
  int64_t position_ = 0;
  std::vector<char> buffer_;
  int64_t buffer_at_ = 0;    // the file offset of buffer_[0]
  size_t buffer_bytes_ = 0;  // how much of buffer_ holds the file
  std::string error_;
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_SNDFILE_SOURCE_H_
