/*
 * Lists the attribute names of a path, keeps those starting with "user.", and sets each value on
 * an open descriptor. Names and values are fetched in two calls, size first, so either can change
 * in between. An attribute that is found but cannot be read or set joins the returned list, while
 * a few write errors end the copy.
 */
#include "media/xattr_copy.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace Tormel::Vorna::Core::Media {

namespace {

// The attribute names of `path`, NUL-separated. Sizes are asked first and
// the call repeated should they grow between.
std::string ListNames(const char *path) {
  std::string names;
  for (;;) {
    const ssize_t n = listxattr(path, nullptr, 0);
    if (n <= 0) return std::string();
    names.resize(static_cast<size_t>(n));
    const ssize_t got = listxattr(path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    // To callers, any other error looks the same as a path without attributes.
    if (errno != ERANGE) return std::string();
  }
}

}  // namespace

std::vector<std::string> UserXattrNames(const char *path) {
  std::vector<std::string> user;
  const std::string names = ListNames(path);
  // The + 1 steps over the NUL: after "user.a" at 0 the next name starts at 7.
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
    if (std::strncmp(names.c_str() + at, "user.", 5) == 0) user.emplace_back(names.c_str() + at);
  return user;
}

std::vector<std::string> CopyUserXattrs(const char *from_path, int to_fd, std::string *error) {
  std::vector<std::string> refused;
  std::string value;
  for (const std::string &user : UserXattrNames(from_path)) {
    const char *name = user.c_str();
    const ssize_t n = getxattr(from_path, name, nullptr, 0);
    if (n < 0) continue;  // gone since it was listed
    value.resize(static_cast<size_t>(n));
    const ssize_t got = getxattr(from_path, name, value.data(), value.size());
    if (got >= 0 && fsetxattr(to_fd, name, value.data(), static_cast<size_t>(got), 0) == 0)
      continue;
    // With got >= 0 the errno is fsetxattr's; a failed read of the value counts as refused
    // instead.
    if (got >= 0 && (errno == ENOSPC || errno == EDQUOT || errno == EIO)) {
      *error = std::string("cannot write its extended attribute ") + name + ": " +
               std::strerror(errno);
      // Names refused so far are still returned, so the caller must look at *error as well.
      break;
    }
    refused.push_back(std::string("extended attribute ") + name);
  }
  return refused;
}

}  // namespace Tormel::Vorna::Core::Media
