/*
 * Implements TagLib's stream calls with positioned reads and writes, keeping the position in pos_.
 * insert and removeBlock resize the file by shifting its tail through Move, which copies with
 * ReadAt and WriteAt. They share errno_, which holds the first failure: once it is set, WriteAt,
 * Move and truncate refuse to go on, while reads are still attempted.
 */
#include "media/fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kChunk = 1 << 20;  // what a move of the file's tail holds at once

// A negative signed offset becomes 0 here; a plain cast would turn -1 into 2^64 - 1.
template <typename T>
uint64_t NotBelowZero(T v) {
  if constexpr (std::is_signed_v<T>) return v < 0 ? 0 : static_cast<uint64_t>(v);
  return static_cast<uint64_t>(v);
}

}  // namespace

FdStream::FdStream(int fd, const std::string &name) : fd_(fd), name_(name) {}

std::string FdStream::error() const { return errno_ ? std::strerror(errno_) : ""; }

uint64_t FdStream::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    if (!errno_) errno_ = errno;
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

// Succeeds only with all n bytes. Meeting the end of the file first returns false with errno_
// untouched, which is how Move tells a shrunken file from a read error.
bool FdStream::ReadAt(uint64_t at, size_t n, char *to) {
  while (n > 0) {
    const ssize_t r = pread(fd_, to, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && !errno_) errno_ = errno;
    if (r <= 0) return false;
    to += r;
    at += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool FdStream::WriteAt(uint64_t at, const char *p, size_t n) {
  if (errno_) return false;
  while (n > 0) {
    const ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      errno_ = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FdStream::Move(uint64_t from, uint64_t to) {
  const uint64_t end = Size();
  if (errno_ || from >= end || from == to) return !errno_;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kChunk, end - from)), '\0');
  // Forward moves go from the end back, so no byte is overwritten unread.
  const bool forward = to > from;
  // A tail of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB: its last MiB first when moving forward,
  // its first MiB first when moving back.
  for (uint64_t done = 0; done < end - from;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, end - from - done));
    const uint64_t at = forward ? end - done - n : from + done;
    if (!ReadAt(at, n, buffer.data())) {
      if (!errno_) errno_ = EIO;  // the file ended early: it changed under us
      return false;
    }
    if (!WriteAt(at - from + to, buffer.data(), n)) return false;
    done += n;
  }
  return true;
}

TagLib::ByteVector FdStream::readBlock(StreamLength length) {
  const uint64_t size = Size();
  if (pos_ >= size || length == 0) return {};
  // Clamping to what is left keeps a large requested length from allocating more than the file
  // holds.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - pos_));
  TagLib::ByteVector bytes(static_cast<unsigned int>(n), '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd_, bytes.data() + got, n - got, static_cast<off_t>(pos_ + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && !errno_) errno_ = errno;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(static_cast<unsigned int>(got));
  pos_ += got;
  return bytes;
}

void FdStream::writeBlock(const TagLib::ByteVector &data) {
  if (WriteAt(pos_, data.data(), data.size())) pos_ += data.size();
}

void FdStream::insert(const TagLib::ByteVector &data, StreamStart start, StreamLength replace) {
  const uint64_t at = NotBelowZero(start), size = Size();
  // Replacing past the end covers just the bytes that exist: at 90 in a 100-byte file, a replace
  // of 20 gives n = 10.
  const uint64_t n = at < size ? std::min<uint64_t>(replace, size - at) : 0;
  if (data.size() != n && !Move(at + n, at + data.size())) return;
  // After a move back, the old end of the tail is left over and is cut off: 10 bytes replaced by 4
  // in a 100-byte file leave 94.
  if (data.size() < n && ftruncate(fd_, static_cast<off_t>(size - (n - data.size()))) != 0) {
    if (!errno_) errno_ = errno;
    return;
  }
  // The data goes in last, because when it is longer than n it lands on bytes that Move had to
  // read first.
  if (WriteAt(at, data.data(), data.size())) pos_ = at + data.size();
}

void FdStream::removeBlock(StreamStart start, StreamLength length) {
  const uint64_t at = NotBelowZero(start), size = Size();
  if (at >= size || length == 0) return;
  const uint64_t n = std::min<uint64_t>(length, size - at);
  if (!Move(at + n, at)) return;
  truncate(static_cast<StreamOffset>(size - n));
}

void FdStream::seek(StreamOffset offset, Position p) {
  const int64_t base = p == Beginning ? 0
                       : p == Current ? static_cast<int64_t>(pos_)
                                      : static_cast<int64_t>(Size());
  const int64_t to = base + static_cast<int64_t>(offset);
  // A target before the start becomes 0. One past the end is kept, and readBlock there returns
  // nothing.
  pos_ = to < 0 ? 0 : static_cast<uint64_t>(to);
}

StreamOffset FdStream::length() { return static_cast<StreamOffset>(Size()); }

void FdStream::truncate(StreamOffset length) {
  if (errno_) return;
  if (ftruncate(fd_, static_cast<off_t>(NotBelowZero(length))) != 0) errno_ = errno;
}

}  // namespace Tormel::Vorna::Core::Media
