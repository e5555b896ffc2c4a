// A TagLib::IOStream straight on a descriptor, for writing a file we made
// (the temporary a gain fills): every read is a pread and every write a
// pwrite, and the first one that fails is kept. TagLib's own file stream
// writes through stdio and ignores what fwrite and fclose say, so a full
// disk or a size limit would leave a short file that looks saved.
//
//   FdStream stream(fd, path);        // fd open for reading and writing
//   ... TagLib saves through &stream ...
//   if (stream.failed()) ... stream.error() ...   // do not commit
//
// Once a write has failed, later writes are not tried: the file is to be
// abandoned, and the first failure is the one to tell.
#ifndef VORNA_MEDIA_FD_STREAM_H_
#define VORNA_MEDIA_FD_STREAM_H_

#include <string>

#include "media/staged_stream.h"

namespace Tormel::Vorna::Core::Media {

class FdStream : public TagLib::IOStream {
 public:
  FdStream(int fd, const std::string &name);  // fd not owned

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(StreamLength length) override;
  void writeBlock(const TagLib::ByteVector &data) override;
  void insert(const TagLib::ByteVector &data, StreamStart start = 0,
              StreamLength replace = 0) override;
  void removeBlock(StreamStart start = 0, StreamLength length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return true; }
  void seek(StreamOffset offset, Position p = Beginning) override;
  StreamOffset tell() const override { return static_cast<StreamOffset>(pos_); }
  StreamOffset length() override;
  void truncate(StreamOffset length) override;

  // True once a read or a write failed (a write that went in short counts:
  // ENOSPC, as the kernel reports the next one).
  bool failed() const { return errno_ != 0; }
  // strerror of the first failure, "" while there is none.
  std::string error() const;

 private:
  bool ReadAt(uint64_t at, size_t n, char *to);
  bool WriteAt(uint64_t at, const char *p, size_t n);
  // Moves [from, end of file) to `to`, overlapping or not.
  bool Move(uint64_t from, uint64_t to);
  uint64_t Size();

  int fd_;
  std::string name_;
  uint64_t pos_ = 0;
  int errno_ = 0;
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_FD_STREAM_H_
