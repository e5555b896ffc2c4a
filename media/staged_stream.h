// A TagLib::IOStream over a file that is only ever read: what a tagger
// writes, inserts or removes is kept in memory as a list of pieces (runs of
// the file's own bytes, and new bytes), so the whole result can be judged
// before any byte of it reaches the file.
//
//   StagedStream s(fd, path);          // fd open for reading; not owned
//   ... TagLib edits and saves through &s ...
//   s.WriteTo(out_fd, &error);        // the new file, whole
//   s.ChangedRange(&from, &to);       // or what differs from the old one
//
// Moving the audio after a grown tag costs nothing here: the moved run is
// still one piece pointing at the old bytes.
#ifndef VORNA_MEDIA_STAGED_STREAM_H_
#define VORNA_MEDIA_STAGED_STREAM_H_

#include <taglib/taglib.h>
#include <taglib/tiostream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

// TagLib 2 widened the stream's sizes and offsets (Debian 13); TagLib 1's
// are longs (Debian 12). The stream speaks whichever it is built against.
#if TAGLIB_MAJOR_VERSION >= 2
using StreamLength = size_t;
using StreamStart = TagLib::offset_t;
using StreamOffset = TagLib::offset_t;
#else
using StreamLength = unsigned long;
using StreamStart = unsigned long;
using StreamOffset = long;
#endif

class StagedStream : public TagLib::IOStream {
 public:
  StagedStream(int fd, const std::string &name);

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
  StreamOffset length() override { return static_cast<StreamOffset>(size_); }
  void truncate(StreamOffset length) override;

  uint64_t old_size() const { return old_size_; }
  // False once a read of the old file failed: nothing staged can be trusted.
  bool read_failed() const { return read_failed_; }

  // Where the staged file first and last differs from the old one, as the
  // byte range [*from, *to); false when the two are the same size and
  // identical (*from == *to then). Sizes differ: true, the range is the
  // whole file.
  bool ChangedRange(uint64_t *from, uint64_t *to);

  // The bytes of [from, to) of the staged file.
  bool Read(uint64_t from, uint64_t to, std::string *out);

  // Writes the whole staged file to `out` from its offset 0; false with the
  // reason (strerror) in *error, a short write counted as one.
  bool WriteTo(int out, std::string *error);

 private:
  struct Piece {
    bool old;           // a run of the old file's bytes at `at`, else `bytes`
    uint64_t at, size;  // for an old run
    std::string bytes;
    uint64_t length() const { return old ? size : bytes.size(); }
  };

  void Replace(uint64_t at, uint64_t count, std::string bytes);
  size_t SplitAt(uint64_t offset);  // the index of the piece starting there
  bool ReadOld(uint64_t at, size_t n, char *to);

  int fd_;
  std::string name_;
  std::vector<Piece> pieces_;
  uint64_t pos_ = 0, size_ = 0, old_size_ = 0;
  bool read_failed_ = false;
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_STAGED_STREAM_H_
