#include "library/audio_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace Tormel::Vorna::Core::Library {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 20> kExtensions = {
    ".flac", ".ogg", ".oga", ".opus", ".spx", ".mp3", ".mpc", ".wav",  ".aif", ".aiff",
    ".m4a",  ".mp4", ".wv",  ".ape",  ".wma", ".mp2", ".m4b", ".mka",  ".webm", ".tak"};

FoundFile FromStat(const std::string &path, const struct stat &st) {
  return FoundFile{path, static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// One walk over the folders of one DIR argument and what it found.
class Walk {
 public:
  Walk(std::vector<FoundFile> &found, std::vector<std::string> &errors,
       std::vector<std::string> &incomplete)
      : found_(found), errors_(errors), incomplete_(incomplete) {}

  // `st` is the folder's own stat (through links).
  void Folder(const std::string &path, const struct stat &st) {
    if (!visited_.emplace(st.st_dev, st.st_ino).second) return;  // a loop, or a second link to it
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) return Unreadable(path, errno);
    std::vector<std::pair<std::string, unsigned char>> entries;
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
        entries.emplace_back(e->d_name, e->d_type);
      errno = 0;
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return Unreadable(path, read_error);
    // Links last: a folder reached both ways is listed under its own path.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
      return std::make_pair(a.second == DT_LNK, a.first) < std::make_pair(b.second == DT_LNK, b.first);
    });
    const std::string prefix = path == "/" ? path : path + "/";
    for (const auto &[name, type] : entries) {
      const std::string child = prefix + name;
      const bool maybe_dir = type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
      if (!maybe_dir && !HasAudioExtension(child)) continue;
      struct stat cst;
      if (::stat(child.c_str(), &cst) != 0) {
        // Gone since the listing, or a dangling link: nothing there. Any
        // other failure says nothing about the file, whose row stays.
        if (errno != ENOENT && errno != ENOTDIR) Unreadable(child, errno);
        continue;
      }
      if (S_ISDIR(cst.st_mode))
        Folder(child, cst);
      else if (S_ISREG(cst.st_mode) && HasAudioExtension(child))
        found_.push_back(FromStat(child, cst));
    }
  }

  void Unreadable(const std::string &path, int error) {
    errors_.push_back(path + ": " + std::strerror(error));
    incomplete_.push_back(path);
  }

 private:
  std::vector<FoundFile> &found_;
  std::vector<std::string> &errors_;
  std::vector<std::string> &incomplete_;
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

bool HasAudioExtension(const std::string &path) {
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

std::string WalkRoot(const std::string &dir) {
  std::error_code ec;
  std::string root = fs::absolute(dir, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::vector<FoundFile> FindAudioFiles(const std::vector<std::string> &dirs,
                                      std::vector<std::string> &errors,
                                      std::vector<std::string> &incomplete) {
  std::vector<FoundFile> found;
  for (const std::string &dir : dirs) {
    const std::string root = WalkRoot(dir);
    Walk walk(found, errors, incomplete);
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) {
      // Missing too: an unmounted folder is not an emptied one.
      walk.Unreadable(root, errno);
    } else if (S_ISDIR(st.st_mode)) {
      walk.Folder(root, st);
    } else if (S_ISREG(st.st_mode)) {
      found.push_back(FromStat(root, st));
    } else {
      walk.Unreadable(root, ENOTDIR);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const FoundFile &a, const FoundFile &b) { return a.path < b.path; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const FoundFile &a, const FoundFile &b) { return a.path == b.path; }),
              found.end());
  return found;
}

}  // namespace Tormel::Vorna::Core::Library
