/*
 * Keeps an edited file as an ordered list of pieces whose lengths add up to size_. The editing
 * calls all end in Replace, which splits the list at both ends of a range and swaps what lies
 * between. Reading, comparing and writing out walk the list, adding up lengths to find where each
 * piece starts in the staged file. Old bytes are fetched on demand through ReadOld, so the
 * descriptor must stay open and the file unchanged meanwhile; a failed fetch sets read_failed_ for
 * good.
 */
#include "media/staged_stream.h"

#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tormel::Vorna::Core::Media {
namespace {

bool WriteAll(int fd, const char *p, size_t n, std::string *error) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A short write with no errno is a full disk or a size limit seen late.
      *error = w < 0 ? std::strerror(errno) : "short write";
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

StagedStream::StagedStream(int fd, const std::string &name) : fd_(fd), name_(name) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) old_size_ = static_cast<uint64_t>(st.st_size);
  size_ = old_size_;
  // An empty file, or one whose fstat failed, starts with no piece at all; no piece in the list is
  // ever empty.
  if (size_ > 0) pieces_.push_back({true, 0, size_, {}});
}

bool StagedStream::ReadOld(uint64_t at, size_t n, char *to) {
  while (n > 0) {
    const ssize_t r = pread(fd_, to, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 is a failure too: the pieces lie within the size seen at construction, so an
    // early end means the file has shrunk.
    if (r <= 0) {
      read_failed_ = true;
      return false;
    }
    to += r;
    at += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool StagedStream::Read(uint64_t from, uint64_t to, std::string *out) {
  out->clear();
  if (to > size_) to = size_;
  if (from >= to) return true;
  out->resize(to - from);
  uint64_t start = 0;
  for (const Piece &p : pieces_) {
    const uint64_t end = start + p.length();
    // Say the pieces are old bytes 0 to 99, 10 new bytes, then old bytes from 100. Read(95, 115)
    // takes 5 bytes from the first, all 10 of the second and 5 from the third, whose file offset
    // is 100 although it starts at 110 here.
    if (end > from && start < to) {
      const uint64_t a = std::max(start, from), b = std::min(end, to);
      char *dest = out->data() + (a - from);
      if (p.old) {
        if (!ReadOld(p.at + (a - start), b - a, dest)) return false;
      } else {
        std::memcpy(dest, p.bytes.data() + (a - start), b - a);
      }
    }
    if (end >= to) break;
    start = end;
  }
  return true;
}

namespace {

// TagLib 2's starts are signed, TagLib 1's unsigned: a negative one is the
// file's start.
template <typename T>
uint64_t NotBelowZero(T v) {
  if constexpr (std::is_signed_v<T>) return v < 0 ? 0 : static_cast<uint64_t>(v);
  return static_cast<uint64_t>(v);
}

}  // namespace

TagLib::ByteVector StagedStream::readBlock(StreamLength length) {
  std::string bytes;
  if (pos_ >= size_ || length == 0) return {};
  // Taking the minimum before adding keeps a very large length from overflowing the sum.
  const uint64_t to = pos_ + std::min<uint64_t>(length, size_ - pos_);
  if (!Read(pos_, to, &bytes)) return {};
  pos_ = to;
  return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Makes a piece boundary at the offset and returns the index of the piece that starts there, or
// the list's size at the end. Splitting an old run at=100, size=50 after 20 bytes leaves at=100,
// size=20 and at=120, size=30; no file data is read.
size_t StagedStream::SplitAt(uint64_t offset) {
  uint64_t start = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const uint64_t len = pieces_[i].length();
    if (offset == start) return i;
    if (offset < start + len) {
      const uint64_t k = offset - start;
      Piece tail = pieces_[i];
      if (tail.old) {
        tail.at += k;
        tail.size -= k;
        pieces_[i].size = k;
      } else {
        tail.bytes.erase(0, k);
        pieces_[i].bytes.resize(k);
      }
      pieces_.insert(pieces_.begin() + static_cast<long>(i) + 1, std::move(tail));
      return i + 1;
    }
    start += len;
  }
  return pieces_.size();
}

void StagedStream::Replace(uint64_t at, uint64_t count, std::string bytes) {
  // Writing past the end fills the gap with zeros: at 120 in a 100-byte stream, 20 zeros go before
  // the data and the edit starts at 100.
  if (at > size_) {
    bytes.insert(0, at - size_, '\0');
    at = size_;
  }
  count = std::min(count, size_ - at);
  const size_t first = SplitAt(at);
  // This split comes second because it only adds a piece behind first, which keeps that index
  // valid; the other order could shift last.
  const size_t last = SplitAt(at + count);
  pieces_.erase(pieces_.begin() + static_cast<long>(first), pieces_.begin() + static_cast<long>(last));
  size_ = size_ - count + bytes.size();
  if (!bytes.empty()) pieces_.insert(pieces_.begin() + static_cast<long>(first), {false, 0, 0, std::move(bytes)});
}

void StagedStream::writeBlock(const TagLib::ByteVector &data) {
  Replace(pos_, data.size(), std::string(data.data(), data.size()));
  pos_ += data.size();
}

void StagedStream::insert(const TagLib::ByteVector &data, StreamStart start,
                          StreamLength replace) {
  Replace(NotBelowZero(start), replace, std::string(data.data(), data.size()));
}

void StagedStream::removeBlock(StreamStart start, StreamLength length) {
  // Without this test, a start past the end would make Replace pad the stream with zeros up to it,
  // so a removal would grow the file.
  if (NotBelowZero(start) < size_) Replace(NotBelowZero(start), length, {});
}

void StagedStream::seek(StreamOffset offset, Position p) {
  const int64_t base = p == Beginning ? 0 : p == Current ? static_cast<int64_t>(pos_) : static_cast<int64_t>(size_);
  const int64_t to = base + static_cast<int64_t>(offset);
  // A position past the end is kept: readBlock returns nothing there, and writeBlock pads up to
  // it.
  pos_ = to < 0 ? 0 : static_cast<uint64_t>(to);
}

void StagedStream::truncate(StreamOffset length) {
  const uint64_t n = length < 0 ? 0 : static_cast<uint64_t>(length);
  if (n < size_) {
    Replace(n, size_ - n, {});
  } else if (n > size_) {
    Replace(size_, 0, std::string(n - size_, '\0'));
  }
}

bool StagedStream::ChangedRange(uint64_t *from, uint64_t *to) {
  if (size_ != old_size_) {
    *from = 0;
    *to = size_;
    return true;
  }
  // Only the pieces that are not the old bytes in their old place can differ;
  // new bytes equal to the old ones (a frame rewritten as it was) do not count.
  bool any = false;
  uint64_t start = 0;
  std::string old;
  for (const Piece &p : pieces_) {
    const uint64_t len = p.length();
    // An old run still at its own offset is skipped unread, so an edit that leaves the audio in
    // place does not read the audio here.
    if (!(p.old && p.at == start)) {
      std::string now;
      if (p.old) {
        now.resize(len);
        // A failed read reports everything as changed, so the caller cannot take it for an
        // unchanged file.
        if (!ReadOld(p.at, len, now.data())) return *from = 0, *to = size_, true;
      }
      const std::string &bytes = p.old ? now : p.bytes;
      old.resize(len);
      if (!ReadOld(start, len, old.data())) return *from = 0, *to = size_, true;
      // Trims equal bytes from both ends. For old "abcdef" and new "abXdef" at offset 10, a is 2
      // and b is 3, giving [12, 13).
      size_t a = 0, b = len;
      while (a < b && bytes[a] == old[a]) ++a;
      while (b > a && bytes[b - 1] == old[b - 1]) --b;
      if (a < b) {
        // Pieces come in file order, so the first difference fixes the start and each later one
        // moves the end; equal bytes between two differences fall inside the range.
        if (!any) *from = start + a;
        *to = start + b;
        any = true;
      }
    }
    start += len;
  }
  if (!any) *from = *to = 0;
  return any;
}

bool StagedStream::WriteTo(int out, std::string *error) {
  std::string buffer;
  for (const Piece &p : pieces_) {
    if (!p.old) {
      if (!WriteAll(out, p.bytes.data(), p.bytes.size(), error)) return false;
      continue;
    }
    constexpr size_t kChunk = 1 << 20;
    // Old runs are copied through at most 1 MiB of memory, whatever their length.
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, p.size)));
    for (uint64_t done = 0; done < p.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, p.size - done));
      if (!ReadOld(p.at + done, n, buffer.data())) {
        *error = std::string("cannot read it back: ") + std::strerror(errno ? errno : EIO);
        return false;
      }
      if (!WriteAll(out, buffer.data(), n, error)) return false;
      done += n;
    }
  }
  return true;
}

}  // namespace Tormel::Vorna::Core::Media
