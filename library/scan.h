// Bringing a library database up to date with folders of music.
//
//   std::string error;
//   sqlite3 *db = OpenLibraryForWriting("library.db", error);
//   ScanResult r = ScanFolders(db, {"/music"}, ScanOptions{});
//
// Incremental: a file whose size and modification time are those the
// library holds is not read again; a file no longer found under the
// folders is removed; a new or changed one is read and written. A file
// moved or renamed is one removed and one new. Only rows under the
// scanned folders are touched: scanning /music/a leaves /music/b's rows.
//
// Tags are read side by side on a few threads; one writer (the calling
// thread) stores them in path order, in transactions of `batch` files, so
// a scan interrupted at any point leaves a library of whole rows that a
// later scan completes. What a scan reports is what it changed itself:
// each file is looked up again inside the write transaction, so two scans
// at once do not both count the same rows as added.
//
// Rows are removed only for files known to be gone. A folder or file the
// walk could not read (EACCES, EIO, an unmounted DIR) keeps the rows under
// it, and so does a file that cannot be read as audio; each is reported
// in `skipped`.
#ifndef VORNA_LIBRARY_SCAN_H_
#define VORNA_LIBRARY_SCAN_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace Tormel::Vorna::Core::Library {

struct ScanOptions {
  unsigned threads = 0;  // tag readers; 0: one per core the process may use, at most 8
  size_t batch = 256;    // files per transaction
  // Called on the writer's thread as files are stored: `done` of `total`.
  std::function<void(size_t done, size_t total)> progress;
};

struct ScanResult {
  size_t added = 0, updated = 0, removed = 0, unchanged = 0;
  // "PATH: reason" for each file or folder that could not be read, in
  // path order; such a file gets no new row and keeps an old one.
  std::vector<std::string> skipped;
  // "PATH: ..." for each FLAC whose stream ends before its header says; its
  // row holds the duration its frames reach.
  std::vector<std::string> truncated;
  // Paths of rows with no track gain, neither tagged nor measured yet.
  std::vector<std::string> without_gain;
  std::string error;  // set when the database itself failed; the scan stopped
};

ScanResult ScanFolders(sqlite3 *db, const std::vector<std::string> &dirs,
                       const ScanOptions &options);

// Stores a measured ReplayGain track gain (dB) and peak (linear) for the row
// of `path`, marking it measured; a gain that is not finite (a silent file
// has none) is stored as NULL, and the file is not measured again until it
// changes. SQLite's result code.
int StoreMeasuredGain(sqlite3 *db, const std::string &path, double gain, double peak);

// The cores this process may run on (its affinity mask), at least 1.
unsigned UsableCores();

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_SCAN_H_
