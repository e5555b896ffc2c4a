#include "media/xattr_copy.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace vorna_media {

std::vector<std::string> CopyUserXattrs(const char *from_path, int to_fd) {
  std::vector<std::string> refused;
  // Sizes are asked first and the call repeated should they grow between.
  std::string names;
  for (;;) {
    const ssize_t n = listxattr(from_path, nullptr, 0);
    if (n <= 0) return refused;
    names.resize(static_cast<size_t>(n));
    const ssize_t got = listxattr(from_path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return refused;
  }
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char *name = names.c_str() + at;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    const ssize_t n = getxattr(from_path, name, nullptr, 0);
    if (n < 0) continue;  // gone since it was listed
    value.resize(static_cast<size_t>(n));
    const ssize_t got = getxattr(from_path, name, value.data(), value.size());
    if (got < 0 || fsetxattr(to_fd, name, value.data(), static_cast<size_t>(got), 0) != 0)
      refused.push_back(std::string("extended attribute ") + name);
  }
  return refused;
}

}  // namespace vorna_media
