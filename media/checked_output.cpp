/*
 * Serves libsndfile's virtual I/O from a descriptor: Open passes `this` as the user pointer, and
 * the static callbacks cast it back to reach the shared position and errno_. A recorded errno
 * makes Write refuse whatever follows, while reads are still attempted. Closing the SNDFILE can
 * still write headers or buffered data, so the outcome is known after sf_close, not before.
 */
#include "media/checked_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tormel::Vorna::Core::Media {

SNDFILE *CheckedOutput::Open(int fd, SF_INFO *info) {
  fd_ = fd;
  pos_ = 0;
  errno_ = 0;
  return sf_open_virtual(&io_, SFM_WRITE, info, this);
}

std::string CheckedOutput::error() const { return errno_ ? std::strerror(errno_) : ""; }

sf_count_t CheckedOutput::Length(void *self) {
  auto *c = static_cast<CheckedOutput *>(self);
  struct stat st;
  if (fstat(c->fd_, &st) == 0) return st.st_size;
  if (!c->errno_) c->errno_ = errno;
  return -1;
}

sf_count_t CheckedOutput::Seek(sf_count_t offset, int whence, void *self) {
  auto *c = static_cast<CheckedOutput *>(self);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = c->pos_;
  if (whence == SEEK_END) {
    base = Length(self);
    if (base < 0) return -1;
  }
  // Refusing leaves pos_ as it was: at position 10, SEEK_CUR with -12 returns -1 and the stream
  // stays at 10.
  if (base + offset < 0) return -1;
  return c->pos_ = base + offset;
}

sf_count_t CheckedOutput::Read(void *to, sf_count_t count, void *self) {
  auto *c = static_cast<CheckedOutput *>(self);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t r = pread(c->fd_, static_cast<char *>(to) + done, static_cast<size_t>(count - done),
                            static_cast<off_t>(c->pos_ + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && !c->errno_) c->errno_ = errno;
    if (r <= 0) break;
    done += r;
  }
  c->pos_ += done;
  return done;
}

sf_count_t CheckedOutput::Write(const void *from, sf_count_t count, void *self) {
  auto *c = static_cast<CheckedOutput *>(self);
  if (c->errno_) return 0;
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t w = pwrite(c->fd_, static_cast<const char *>(from) + done,
                             static_cast<size_t>(count - done), static_cast<off_t>(c->pos_ + done));
    if (w < 0 && errno == EINTR) continue;
    // A pwrite that returns 0 sets no errno, so ENOSPC stands in for it; without the break the
    // loop would spin with no progress.
    if (w <= 0) {
      c->errno_ = w < 0 ? errno : ENOSPC;
      break;
    }
    done += w;
  }
  c->pos_ += done;
  return done;
}

sf_count_t CheckedOutput::Tell(void *self) { return static_cast<CheckedOutput *>(self)->pos_; }

}  // namespace Tormel::Vorna::Core::Media
