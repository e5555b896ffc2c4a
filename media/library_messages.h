// What the libraries we decode with write to stderr on their own. The MP3
// decoder behind libsndfile notes a damaged frame and the bytes it skipped
// over ("Note: Illegal Audio-MPEG-Header 0x00000000 at offset 40586."),
// and libsndfile gives no way to ask for those notes instead. They are
// told apart from our own messages by the thread they are written on:
// while a LibraryFileScope lives on a thread, what is written to stderr
// there comes from inside a library call about that scope's file.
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

// Replaces the process's stderr with a stream that passes our own messages
// through unchanged and turns each line written inside a LibraryFileScope
// into "PREFIX: 'file': line" (a leading "Note: " dropped). Once, before
// any thread starts; false when it cannot, stderr then as it was.
bool RouteLibraryMessages(const char *prefix);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_LIBRARY_MESSAGES_H_
