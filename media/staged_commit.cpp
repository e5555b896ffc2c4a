/*
 * Chooses between patching a file and replacing it, and returns the outcome as a string, empty for
 * success. CommitStaged asks the staged stream which bytes differ, then hands that range to
 * InPlace or the whole stream to Replaced. Both use the stat taken earlier: one to confirm the
 * path still names that file, the other to count hard links and to start the ReplaceFile.
 */
#include "media/staged_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/replace_file.h"

namespace Tormel::Vorna::Core::Media {
namespace {

bool PwriteAll(int fd, const std::string &bytes, uint64_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A pwrite that returns 0 sets no errno, and InPlace builds its message from errno.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string InPlace(const std::string &path, const struct stat &old, StagedStream *staged,
                    uint64_t from, uint64_t to) {
  std::string now, before;
  if (!staged->Read(from, to, &now) || staged->read_failed())
    return std::string("cannot read it: ") + std::strerror(errno ? errno : EIO);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open it for writing: ") + std::strerror(errno);
  struct stat st;
  // The offsets belong to the file that was staged; if the path now names another inode, writing
  // there would overwrite unrelated bytes.
  if (fstat(fd, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) {
    close(fd);
    return "it was replaced by another file while being tagged";
  }
  // The old bytes, to put back should the write fail part way.
  before.resize(to - from);
  const bool have_before =
      pread(fd, before.data(), before.size(), static_cast<off_t>(from)) ==
      static_cast<ssize_t>(before.size());
  std::string error;
  if (!PwriteAll(fd, now, from)) {
    error = std::strerror(errno);
    // The message is taken first, because this second write can change errno.
    if (have_before) PwriteAll(fd, before, from);
  } else if (fdatasync(fd) != 0) {
    error = std::strerror(errno);
  }
  if (close(fd) != 0 && error.empty()) error = std::strerror(errno);
  return error.empty() ? "" : "cannot write it: " + error;
}

std::string Replaced(const std::string &path, const struct stat &old, StagedStream *staged) {
  if (old.st_nlink > 1)
    return "it has " + std::to_string(old.st_nlink) +
           " hard links, and its new tags do not fit in place: replaced, the other names would "
           "keep the old tags";
  std::string target = path;
  // With symbolic links resolved, the file they lead to is replaced, not the link. If that fails,
  // the path is used as given.
  if (char *real = realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  ReplaceFile out;
  std::string error;
  if (!out.Begin(target, &old, &error)) return error;
  if (!staged->WriteTo(out.fd(), &error)) return "cannot write its new copy: " + error;
  if (!out.Commit(&error)) return error;
  return "";
}

}  // namespace

std::string CommitStaged(const std::string &path, const struct stat &old, StagedStream *staged) {
  if (staged->read_failed()) return std::string("cannot read it: ") + std::strerror(EIO);
  uint64_t from = 0, to = 0;
  if (!staged->ChangedRange(&from, &to)) return "";
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // The end is exclusive, so to - 1 is the last changed byte. With 4096-byte pages, [4000, 4096)
  // stays on page 0 and goes in place, while [4000, 4097) reaches page 1 and does not.
  if (staged->length() == static_cast<long>(staged->old_size()) && from / page == (to - 1) / page)
    return InPlace(path, old, staged, from, to);
  return Replaced(path, old, staged);
}

}  // namespace Tormel::Vorna::Core::Media
