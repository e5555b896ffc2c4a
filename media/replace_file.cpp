#include "media/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace Tormel::Vorna::Core::Media {
namespace {

// The named temporary, for the signal handler; empty when there is none.
char g_temp_path[4096];

void RemoveTempAndDie(int sig) {
  if (g_temp_path[0] != '\0') unlink(g_temp_path);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

std::string Errno(const char *what, const std::string &path) {
  return std::string(what) + " '" + path + "': " + std::strerror(errno);
}

constexpr char kMark[] = ".vorna-";

// A hidden name beside the target, the X's still to fill. The pid tells a
// later run whether the maker is still alive.
bool TempPattern(const std::string &dir, const std::string &base, std::string *error) {
  const std::string path =
      dir + "." + base + kMark + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  if (path.size() >= sizeof g_temp_path) {
    errno = ENAMETOOLONG;
    *error = Errno("cannot create a file beside", dir + base);
    return false;
  }
  std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
  return true;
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

// Gives the new file the extended attributes of `from`, the old one.
// Those of the security namespace are the system's to set (an SELinux
// label follows the folder): one we may not copy is left to it.
bool CopyAttributes(const std::string &from, int to, std::string *error) {
  ssize_t n = llistxattr(from.c_str(), nullptr, 0);
  if (n <= 0) return true;  // none, or a file system without them
  std::vector<char> names(static_cast<size_t>(n));
  n = llistxattr(from.c_str(), names.data(), names.size());
  if (n < 0) return true;
  std::vector<char> value;
  for (const char *name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
    const bool security = std::strncmp(name, "security.", 9) == 0;
    ssize_t size = lgetxattr(from.c_str(), name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<size_t>(size) + 1);
      size = lgetxattr(from.c_str(), name, value.data(), value.size());
    }
    if ((size < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0) &&
        !security) {
      *error = "cannot keep the extended attribute '" + std::string(name) + "' of '" + from +
               "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

void RemoveLeftoverTemporaries(const std::string &dir) {
  static std::set<std::string> done;
  if (!done.insert(dir).second) return;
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

ReplaceFile::~ReplaceFile() {
  if (fd_ >= 0) close(fd_);
  if (!anonymous_ && g_temp_path[0] != '\0') unlink(g_temp_path);
  g_temp_path[0] = '\0';
}

bool ReplaceFile::Begin(const std::string &target, const struct stat *like, std::string *error) {
  target_ = target;
  const size_t slash = target.rfind('/');
  dir_ = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  base_ = slash == std::string::npos ? target : target.substr(slash + 1);
  mode_t mode;
  if (like) {
    mode = like->st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  g_temp_path[0] = '\0';
  // Past RLIMIT_FSIZE a write is to fail with EFBIG, not kill the process.
  std::signal(SIGXFSZ, SIG_IGN);
  RemoveLeftoverTemporaries(dir_);
  fd_ = open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  anonymous_ = fd_ >= 0;
  if (!anonymous_) {
    // No O_TMPFILE here (EOPNOTSUPP, EISDIR on old kernels, ...): a named one.
    if (!TempPattern(dir_, base_, error)) return false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndDie);
    fd_ = mkostemp(g_temp_path, O_CLOEXEC);
    if (fd_ < 0) {
      g_temp_path[0] = '\0';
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
  // A new name that nothing else has: try a few random ones.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!TempPattern(dir_, base_, error)) return false;
    char *x = g_temp_path + std::strlen(g_temp_path) - 6;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t r = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) +
                 static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 6; ++i, r /= 62) x[i] = kLetters[r % 62];
    if (linkat(AT_FDCWD, proc, AT_FDCWD, g_temp_path, AT_SYMLINK_FOLLOW) == 0 ||
        linkat(fd_, "", AT_FDCWD, g_temp_path, AT_EMPTY_PATH) == 0) {
      anonymous_ = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  g_temp_path[0] = '\0';
  *error = Errno("cannot name the new file for", target_);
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
  if (rename(g_temp_path, target_.c_str()) != 0) {
    *error = Errno("cannot replace", target_);
    return false;
  }
  g_temp_path[0] = '\0';
  if (!SyncFolder(dir_)) {
    *error = Errno("cannot make the new entry durable in the folder of", target_);
    return false;
  }
  return true;
}

}  // namespace Tormel::Vorna::Core::Media
