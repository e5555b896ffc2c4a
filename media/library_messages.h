// What the libraries we decode with write to stderr or stdout on their
// own. The MP3 decoder behind libsndfile notes a damaged frame and the
// bytes it skipped over ("Note: Illegal Audio-MPEG-Header 0x00000000 at
// offset 40586."), a few of libsndfile's coders print on stdout, and
// libsndfile gives no way to ask for those notes instead. They are told apart from our
// own output by the thread they are written on: while a LibraryFileScope
// lives on a thread, what is written to stderr or stdout there comes from
// inside a library call about that scope's file.
//
//   {
//     LibraryFileScope scope(path_);
//     got = sf_readf_float(file_, samples, frames);
//   }
//
// A program that routes them (RouteLibraryMessages: the vorna command)
// shows each such line as one of its own, naming the file:
//
//   vorna loudness: 'x.mp3': Illegal Audio-MPEG-Header 0x00000000 at offset 40586.
//
// A host that does not keeps its stderr as it is; a scope costs it a
// thread-local pointer's store.
#ifndef VORNA_MEDIA_LIBRARY_MESSAGES_H_
#define VORNA_MEDIA_LIBRARY_MESSAGES_H_

#include <string>

namespace Tormel::Vorna::Core::Media {

class LibraryFileScope {
 public:
  // `path` must outlive the scope.
  explicit LibraryFileScope(const std::string &path);
  ~LibraryFileScope();
  LibraryFileScope(const LibraryFileScope &) = delete;
  LibraryFileScope &operator=(const LibraryFileScope &) = delete;

 private:
  const std::string *outer_;
};

// Replaces the process's stderr and stdout with streams that pass our own
// output through unchanged and turn each line written inside a
// LibraryFileScope, on either, into "PREFIX: 'file': line" on stderr (a
// leading "Note: " dropped). Once, before any thread starts; false when it
// cannot, both then as they were.
bool RouteLibraryMessages(const char *prefix);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_LIBRARY_MESSAGES_H_
