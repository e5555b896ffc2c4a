// Files libsndfile must not be handed. Its SDS reader reports a damaged
// data packet with printf ("Error A : 00") as it reads, from sf_open on:
// on the process's standard output, which is a host's own stream, or the
// audio `vorna gain -o -` is writing there. Such a file is refused before
// libsndfile sees it.
#ifndef VORNA_MEDIA_SNDFILE_STDOUT_H_
#define VORNA_MEDIA_SNDFILE_STDOUT_H_

#include <string>

namespace Tormel::Vorna::Core::Media {

// Why libsndfile would print about the file open on `fd` ("is damaged: ..."),
// or "" when it reads it quietly (every file but a MIDI sample dump, judged
// by its first bytes as libsndfile judges them, with a broken packet).
std::string WhySndfileWouldPrint(int fd);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_SNDFILE_STDOUT_H_
