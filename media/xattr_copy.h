// A file's extended attributes in the user namespace (user.*: a tagger's
// or a file manager's notes, a download's origin), carried to the file
// made from it. Other namespaces belong to the system (security.*, the
// ACL's system.*) or need privileges (trusted.*), and are not IN's content.
#ifndef VORNA_MEDIA_XATTR_COPY_H_
#define VORNA_MEDIA_XATTR_COPY_H_

#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Media {

// Copies every user.* attribute of `from_path` to the file open on `to_fd`;
// returns the names of those that could not be set (the file system holds
// none, or not this size), for the command to say. A set that fails for
// want of space or for an I/O error is a failed write, not a lost
// attribute: it stops the copy with the reason in *error.
std::vector<std::string> CopyUserXattrs(const char *from_path, int to_fd, std::string *error);

// The names of the user.* attributes of `path`, for an OUT that holds none.
std::vector<std::string> UserXattrNames(const char *path);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_XATTR_COPY_H_
