#include "media/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace Tormel::Vorna::Core::Media {
namespace {

// The named temporaries alive now, each slot the buffer of one ReplaceFile,
// for the signal handler: it reads them without a lock or an allocation.
// A ReplaceFile that finds every slot taken goes unlisted; what a kill then
// leaves is the next sweep's.
constexpr size_t kSlots = 256;
std::atomic<const char *> g_live[kSlots];
static_assert(std::atomic<const char *>::is_always_lock_free, "the handler may take no lock");
// Set once a handler has begun: a slot emptied after that may be in the
// handler's hands, so its buffer must outlive the process.
std::atomic<bool> g_dying{false};

void RemoveTemporariesAndDie(int sig) {
  g_dying.store(true);
  for (std::atomic<const char *> &slot : g_live)
    if (const char *path = slot.load()) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string Errno(const char *what, const std::string &path) {
  return std::string(what) + " '" + path + "': " + std::strerror(errno);
}

constexpr char kMark[] = ".vorna-";

// A hidden name beside the target with six random letters. The pid tells a
// later run whether the maker is still alive.
std::string TempName(const std::string &dir, const std::string &base, int attempt) {
  static std::atomic<uint64_t> calls{0};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The count keeps two threads that read the same nanosecond apart.
  uint64_t r = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) +
               (calls.fetch_add(1, std::memory_order_relaxed) + static_cast<uint64_t>(attempt)) *
                   0x9E3779B97F4A7C15u;
  char x[7] = {};
  for (int i = 0; i < 6; ++i, r /= 62) x[i] = kLetters[r % 62];
  return dir + "." + base + kMark + std::to_string(static_cast<long>(getpid())) + "-" + x;
}

bool SyncFolder(const std::string &dir) {
  const int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return false;
  const bool ok = fsync(d) == 0;
  close(d);
  return ok;
}

// The pid in a temporary's name (".NAME.vorna-PID-XXXXXX"), or 0 when the
// name is not one of ours.
long TempOwner(const char *name) {
  if (name[0] != '.') return 0;
  const char *mark = nullptr;
  for (const char *p = std::strstr(name + 1, kMark); p; p = std::strstr(p + 1, kMark)) mark = p;
  if (mark == nullptr || mark == name + 1) return 0;
  const char *p = mark + sizeof kMark - 1;
  long pid = 0;
  for (; *p >= '0' && *p <= '9' && pid < (1L << 40); ++p) pid = pid * 10 + (*p - '0');
  if (pid <= 0 || *p != '-' || std::strlen(p + 1) != 6) return 0;
  for (const char *x = p + 1; *x; ++x)
    if (!std::isalnum(static_cast<unsigned char>(*x))) return 0;
  return pid;
}

// Whether an attribute that could not be set may be left behind: the
// folder's file system cannot hold it, or it is the system's to set (an
// SELinux label follows the folder) or a privilege's. A set that fails for
// want of space or for an I/O error fails the file like any other write.
bool MayLeave(const char *name, int why) {
  if (why == ENOSPC || why == EDQUOT || why == EIO) return false;
  return why == ENOTSUP || why == EOPNOTSUPP || std::strncmp(name, "user.", 5) != 0;
}

// Gives the new file the extended attributes of `from`, the old one.
bool CopyAttributes(const std::string &from, int to, std::string *error) {
  ssize_t n = llistxattr(from.c_str(), nullptr, 0);
  if (n <= 0) return true;  // none, or a file system without them
  std::vector<char> names(static_cast<size_t>(n));
  n = llistxattr(from.c_str(), names.data(), names.size());
  if (n < 0) return true;
  std::vector<char> value;
  for (const char *name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
    ssize_t size = lgetxattr(from.c_str(), name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<size_t>(size) + 1);
      size = lgetxattr(from.c_str(), name, value.data(), value.size());
    }
    if (size < 0 && errno == ENODATA) continue;  // gone since it was listed
    if (size >= 0 && fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) == 0) continue;
    if (MayLeave(name, errno)) continue;
    *error = "cannot keep the extended attribute '" + std::string(name) + "' of '" + from +
             "': " + std::strerror(errno);
    return false;
  }
  return true;
}

// The process's umask. umask(2) can only tell it by setting it, which for
// a moment changes it under every other thread; /proc tells it as it is.
mode_t Umask() {
  if (FILE *status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void RemoveLeftoverTemporaries(const std::string &dir) {
  static std::mutex lock;
  static std::set<std::string> done;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (!done.insert(dir).second) return;
  }
  const int d = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  DIR *listing = fdopendir(d);
  if (listing == nullptr) {
    close(d);
    return;
  }
  while (const dirent *e = readdir(listing)) {
    const long pid = TempOwner(e->d_name);
    if (pid == 0 || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    // The pid may be another namespace's or another machine's: the maker's
    // lock, held for as long as the file is open, is the second witness.
    const int f = openat(d, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) continue;
    struct stat st;
    if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && flock(f, LOCK_EX | LOCK_NB) == 0)
      unlinkat(d, e->d_name, 0);
    close(f);
  }
  closedir(listing);
}

std::string WhyNotWritable(const std::string &path, const struct stat &st) {
  if ((st.st_mode & 0222) == 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("it is read-only (mode ") + mode + ")";
  }
  if (access(path.c_str(), W_OK) != 0)
    return std::string("it is not writable by this user (") + std::strerror(errno) + ")";
  return "";
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

void ReplaceFile::List() {
  for (size_t i = 0; i < kSlots; ++i) {
    const char *empty = nullptr;
    if (g_live[i].compare_exchange_strong(empty, temp_.c_str())) {
      slot_ = static_cast<int>(i);
      return;
    }
  }
}

void ReplaceFile::Unlist() {
  if (slot_ < 0) return;
  g_live[slot_].store(nullptr);
  slot_ = -1;
  // A handler that read the slot first may still be unlinking from the
  // buffer; the process is ending, so this thread waits for the end.
  while (g_dying.load()) pause();
}

ReplaceFile::~ReplaceFile() {
  if (fd_ >= 0) close(fd_);
  if (!anonymous_ && !temp_.empty()) unlink(temp_.c_str());
  Unlist();
}

bool ReplaceFile::Begin(const std::string &target, const struct stat *like, std::string *error) {
  target_ = target;
  const size_t slash = target.rfind('/');
  dir_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  base_ = slash == std::string::npos ? target : target.substr(slash + 1);
  const mode_t mode = like ? like->st_mode & 07777 : 0666 & ~Umask();
  RemoveLeftoverTemporaries(dir_);
  fd_ = open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  anonymous_ = fd_ >= 0;
  if (!anonymous_) {
    // No O_TMPFILE here (EOPNOTSUPP, EISDIR on old kernels, ...): a named one.
    const bool made = TakeName([this](const char *path) {
      fd_ = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return fd_ >= 0;
    });
    if (!made) {
      *error = Errno("cannot create a file beside", target);
      return false;
    }
  }
  // Held until the file is closed: while it is, no later run takes the
  // named temporary for a leftover.
  flock(fd_, LOCK_EX);
  if (like && !CopyAttributes(target, fd_, error)) return false;
  // Owner first: chown clears the set-user and set-group bits, fchmod
  // then sets the bits asked for.
  if (like && (like->st_uid != geteuid() || like->st_gid != getegid()) &&
      fchown(fd_, like->st_uid, like->st_gid) != 0) {
    *error = "'" + target + "' belongs to another user or group (" + std::strerror(errno) +
             "); replacing it would change its owner";
    return false;
  }
  if (fchmod(fd_, mode) != 0) {
    *error = Errno("cannot set the permissions of the file for", target);
    return false;
  }
  return true;
}

bool ReplaceFile::Name(std::string *error) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  const bool named = TakeName([&](const char *path) {
    return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ||
           linkat(fd_, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
  });
  if (!named) {
    *error = Errno("cannot name the new file for", target_);
    return false;
  }
  anonymous_ = false;
  return true;
}

bool ReplaceFile::TakeName(const std::function<bool(const char *path)> &create) {
  // A new name that nothing else has: try a few random ones. Each is listed
  // for the signal handler before it exists, so no moment leaves it behind.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = TempName(dir_, base_, attempt);
    if (temp_.size() >= PATH_MAX) {
      temp_.clear();
      errno = ENAMETOOLONG;
      return false;
    }
    List();
    if (create(temp_.c_str())) return true;
    const int why = errno;
    Unlist();
    temp_.clear();
    errno = why;
    if (why != EEXIST) return false;
  }
  return false;
}

bool ReplaceFile::Commit(std::string *error) {
  if (fsync(fd_) != 0) {
    *error = Errno("cannot write", target_);
    return false;
  }
  if (anonymous_ && !Name(error)) return false;
  if (close(fd_) != 0) {
    fd_ = -1;
    *error = Errno("cannot write", target_);
    return false;
  }
  fd_ = -1;
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = Errno("cannot replace", target_);
    return false;
  }
  Unlist();
  temp_.clear();
  if (!SyncFolder(dir_)) {
    *error = Errno("cannot make the new entry durable in the folder of", target_);
    return false;
  }
  return true;
}

}  // namespace Tormel::Vorna::Core::Media
