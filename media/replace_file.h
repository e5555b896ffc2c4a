// Writing a file that takes the place of another all at once: readers see
// the old file or the new one, never a part, and no stray copy survives a
// crash or a kill.
//
//   ReplaceFile out;
//   if (!out.Begin("song.flac", &old_stat, &error)) ...  // owner, group, mode of old_stat
//   write(out.fd(), ...);
//   if (!out.Commit(&error)) ...                          // durable, then in place
//
// The bytes go to a file with no name (O_TMPFILE) in the target's folder,
// which vanishes with the process however it dies. Commit makes them
// durable (fsync), gives the file a name beside the target (linkat) and
// renames it over the target, then makes the folder's new entry durable.
// Only between those two steps, a few microseconds, does a kill leave a
// hidden `.NAME.vorna-PID-XXXXXX`. Where the file system has no O_TMPFILE
// (vfat, exFAT, SMB, FUSE, or the kernel is too old), the file is made
// under that hidden name from the start, and removed on every way out but
// a kill and a crash. What those leave is removed by the next ReplaceFile
// in that folder: a name of that form whose PID is no live process and
// whose lock (flock, held by the maker while the file is open) is free.
//
// With `like`, the new file also gets the old one's extended attributes.
//
// Many ReplaceFiles may be open at once, on any threads, each with a path
// of its own. Hard links and what the file's other names should see are
// the caller's choice: the target's inode is replaced, not rewritten.
//
// Signals are the process's to handle, so a library call installs no
// handler. A command calls RemoveTemporariesOnSignals first: then SIGINT,
// SIGTERM and SIGHUP remove every named temporary alive before they end
// the process. A write past RLIMIT_FSIZE raises SIGXFSZ, which ends a
// process by default; in a host that ignores it the write fails with EFBIG
// and the replace with it, the target untouched.
#ifndef VORNA_MEDIA_REPLACE_FILE_H_
#define VORNA_MEDIA_REPLACE_FILE_H_

#include <sys/stat.h>

#include <functional>
#include <string>

namespace Tormel::Vorna::Core::Media {

// Removes from `dir` ("" for the current folder; else ending in '/') the
// temporaries of ReplaceFiles whose process is gone, once per folder per
// process. Begin calls it; so may a writer that does not always replace.
void RemoveLeftoverTemporaries(const std::string &dir);

// Why `path`, whose stat is `st`, is not to be written, or "" when it may
// be. A file without a single write permission bit is read-only even to
// root, whom the kernel would let write it; else access(2) tells.
std::string WhyNotWritable(const std::string &path, const struct stat &st);

// For a command, at its start: SIGINT, SIGTERM and SIGHUP unlink the named
// temporaries of every ReplaceFile alive (the handler takes no lock and
// allocates nothing) and then end the process as they would have; SIGXFSZ
// is ignored, so a write past RLIMIT_FSIZE fails with EFBIG instead.
void RemoveTemporariesOnSignals();

class ReplaceFile {
 public:
  ReplaceFile() = default;
  ~ReplaceFile();  // abandons an uncommitted file
  ReplaceFile(const ReplaceFile &) = delete;
  ReplaceFile &operator=(const ReplaceFile &) = delete;

  // Opens the new file for `target`. With `like` (the file replaced), it
  // gets that file's owner, group and permission bits, and false is
  // returned when the owner cannot be kept (someone else's file, and we are
  // not root); without, mode 0666 less the umask, as open(2) would give.
  // False with the reason in *error.
  bool Begin(const std::string &target, const struct stat *like, std::string *error);

  // Open for reading and writing (a tagger reads back what it rewrites).
  int fd() const { return fd_; }

  // Makes the file durable and puts it in place of the target. False with
  // the reason in *error; the target is then untouched.
  bool Commit(std::string *error);

 private:
  bool Name(std::string *error);  // an O_TMPFILE file gets its hidden name
  // Tries hidden names beside the target until `create` makes one (true,
  // the name in temp_ and listed) or fails for a reason other than EEXIST
  // (false, errno kept).
  bool TakeName(const std::function<bool(const char *path)> &create);
  void List();    // the named temporary into the signal handler's slots
  void Unlist();

  std::string target_, dir_, base_;
  std::string temp_;  // the named temporary; its buffer is what a slot points at
  int fd_ = -1;
  int slot_ = -1;
  bool anonymous_ = false;  // O_TMPFILE: no name yet
};

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_REPLACE_FILE_H_
