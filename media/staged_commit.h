// Puts a staged edit of a file (media/staged_stream.h) into the file, all
// or nothing, by the cheapest way that keeps that promise:
//
//   nothing differs          nothing is written
//   same size, every changed one pwrite of the changed bytes, then
//   byte on one page         fdatasync: a page goes into the page cache in
//                            one step, which a kill cannot split
//   anything else            the whole new file through a ReplaceFile
//                            (temporary, fsync, rename, folder fsync)
//
// So a tag that fits its padding costs what it always did, and one that
// does not costs a copy of the file. A failed write leaves the file as it
// was: a failed pwrite is undone with the old bytes, a failed copy is never
// put in place.
#ifndef VORNA_MEDIA_STAGED_COMMIT_H_
#define VORNA_MEDIA_STAGED_COMMIT_H_

#include <sys/stat.h>

#include <string>

#include "media/staged_stream.h"

namespace Tormel::Vorna::Core::Media {

// `path` is the file `staged` was read from, `old` its stat when it was
// opened. "" when done, else why not (the file is then unchanged).
std::string CommitStaged(const std::string &path, const struct stat &old, StagedStream *staged);

}  // namespace Tormel::Vorna::Core::Media

#endif  // VORNA_MEDIA_STAGED_COMMIT_H_
