// The audio files under a set of folders, found by their names' endings.
//
// A scan looks at names only: a file is read once it is known to be new or
// changed, so walking a large unchanged library costs one stat per file.
// Symbolic links are followed, to folders as to files, and listed under
// the link's own path; each real folder (device and inode) is walked once
// per DIR, so a link loop ends and a second link to a folder adds nothing
// (within a folder, its links are walked after its real entries).
#ifndef VORNA_LIBRARY_AUDIO_FILES_H_
#define VORNA_LIBRARY_AUDIO_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace Tormel::Vorna::Core::Library {

// One file as the walk saw it: what decides whether it has changed.
struct FoundFile {
  std::string path;      // absolute, lexically normal
  int64_t size;          // bytes
  int64_t mtime_ns;      // modification time, ns since 1970
};

// True when `path` ends in an extension TagLib reads audio from (.flac,
// .ogg, .oga, .opus, .mp3, .wav, .m4a, .aiff, ...), in any letter case.
bool HasAudioExtension(const std::string &path);

// `dir` as the walk names it: absolute, lexically normal, no trailing "/".
std::string WalkRoot(const std::string &dir);

// Every audio file under each of `dirs` (a file named directly is taken as
// it is), sorted by path with duplicates removed. A folder or file that
// could not be listed or stat'ed (missing DIR, EACCES, EIO, a vanished
// mount) is added to `errors` as "PATH: reason" and its path to
// `incomplete`, and the walk goes on: what lies under it is unknown, not
// gone.
std::vector<FoundFile> FindAudioFiles(const std::vector<std::string> &dirs,
                                      std::vector<std::string> &errors,
                                      std::vector<std::string> &incomplete);

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_AUDIO_FILES_H_
