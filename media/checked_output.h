// libsndfile writing a new file into a descriptor through its virtual I/O,
// so that every byte it writes is checked here. Its MPEG encoder drops a
// write that fails (a full disk left a short MP3 that looked finished),
// and its Ogg encoder reports one as an error without a cause.
//
//   CheckedOutput checked;                       // outlives the SNDFILE
//   SNDFILE *f = checked.Open(fd, &info);        // null: sf_strerror(nullptr)
//   ... sf_writef_float(f, ...) ... sf_close(f);
//   if (checked.failed()) ... checked.error() ...   // the file is not to be used
//
// Reads and writes go by pread and pwrite at the stream's own position, so
// the descriptor's offset is left alone.
#ifndef VORNA_MEDIA_CHECKED_OUTPUT_H_
#define VORNA_MEDIA_CHECKED_OUTPUT_H_

#include <sndfile.h>

#include <string>

namespace Tormel::Vorna::Core::Media {

class CheckedOutput {
 public:
  CheckedOutput() = default;
  CheckedOutput(const CheckedOutput &) = delete;
  CheckedOutput &operator=(const CheckedOutput &) = delete;

  // `fd` (open for reading and writing; not owned) as a new file of `info`.
  SNDFILE *Open(int fd, SF_INFO *info);

  // True once a write went in short or failed, or a read failed; the later
  // writes are then not tried.
  bool failed() const { return errno_ != 0; }
  // strerror of the first failure, "" while there is none.
  std::string error() const;

 private:
  static sf_count_t Length(void *self);
  static sf_count_t Seek(sf_count_t offset, int whence, void *self);
  static sf_count_t Read(void *to, sf_count_t count, void *self);
  static sf_count_t Write(const void *from, sf_count_t count, void *self);
  static sf_count_t Tell(void *self);

  int fd_ = -1;
  sf_count_t pos_ = 0;
  int errno_ = 0;
  SF_VIRTUAL_IO io_{Length, Seek, Read, Write, Tell};
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_CHECKED_OUTPUT_H_
