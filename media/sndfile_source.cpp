/*
 * Answers libsndfile's callbacks from one descriptor with positional reads. Read, Seek and Tell
 * share position_, while Read looks that offset up in buffer_ and refills it through ReadAt on a
 * miss. The buffer is known by its own file offset, so a seek leaves it usable. Once ReadAt has
 * recorded an error, later Read calls return 0.
 */
#include "media/sndfile_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tormel::Vorna::Core::Media {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;

SndfileSource &Of(void *self) { return *static_cast<SndfileSource *>(self); }

}  // namespace

SndfileSource::SndfileSource(int fd) : fd_(fd), buffer_(kBufferBytes) {
  io_.get_filelen = &SndfileSource::Length;
  io_.seek = &SndfileSource::Seek;
  io_.read = &SndfileSource::Read;
  io_.write = &SndfileSource::Write;
  io_.tell = &SndfileSource::Tell;
}

SndfileSource::~SndfileSource() {
  if (fd_ >= 0) close(fd_);
}

sf_count_t SndfileSource::Length(void *self) {
  struct stat st {};
  return fstat(Of(self).fd_, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t SndfileSource::Seek(sf_count_t offset, int whence, void *self) {
  SndfileSource &s = Of(self);
  int64_t to = offset;
  if (whence == SEEK_CUR) to += s.position_;
  else if (whence == SEEK_END) to += Length(self);
  else if (whence != SEEK_SET) return -1;
  if (to < 0) return -1;
  // The length is not checked: a position past the end just makes the next Read return 0.
  s.position_ = to;
  return to;
}

sf_count_t SndfileSource::Tell(void *self) { return Of(self).position_; }

sf_count_t SndfileSource::Write(const void *, sf_count_t, void *) { return 0; }

sf_count_t SndfileSource::ReadAt(int64_t at, char *to, sf_count_t count) {
  sf_count_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd_, to + got, static_cast<size_t>(count - got), at + got);
    if (n > 0) {
      got += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error_.empty()) error_ = std::strerror(errno);
    break;
  }
  return got;
}

sf_count_t SndfileSource::Read(void *to, sf_count_t count, void *self) {
  SndfileSource &s = Of(self);
  if (count <= 0 || !s.error_.empty()) return 0;
  char *out = static_cast<char *>(to);
  sf_count_t done = 0;
  while (done < count) {
    const int64_t at = s.position_;
    // With bytes 0 to 65535 buffered, a 10-byte request at 65530 copies 6 here, misses at 65536,
    // refills from there and copies the other 4.
    if (at >= s.buffer_at_ && at < s.buffer_at_ + static_cast<int64_t>(s.buffer_bytes_)) {
      const size_t offset = static_cast<size_t>(at - s.buffer_at_);
      const size_t take =
          std::min(s.buffer_bytes_ - offset, static_cast<size_t>(count - done));
      std::memcpy(out + done, s.buffer_.data() + offset, take);
      done += static_cast<sf_count_t>(take);
      s.position_ += static_cast<int64_t>(take);
      continue;
    }
    // A request as large as the buffer goes straight into the caller's memory.
    if (count - done >= static_cast<sf_count_t>(kBufferBytes)) {
      // ReadAt has already retried short reads, so fewer bytes mean the end or an error, and
      // looping again would gain nothing.
      const sf_count_t got = s.ReadAt(at, out + done, count - done);
      done += got;
      s.position_ += got;
      break;
    }
    const sf_count_t got = s.ReadAt(at, s.buffer_.data(), static_cast<sf_count_t>(kBufferBytes));
    s.buffer_at_ = at;
    // Set even when nothing came, so bytes of the previous fill are not served under the new
    // offset.
    s.buffer_bytes_ = static_cast<size_t>(got);
    if (got == 0) break;
  }
  return done;
}

}  // namespace Tormel::Vorna::Core::Media
