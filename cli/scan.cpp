// `vorna scan --db LIBRARY DIR...`: builds or brings up to date a library
// database of the audio files under DIRs (see library/scan.h for what is
// read again and what is kept), which `vorna search QUERY LIBRARY` then
// searches. With --loudness, the files whose tags hold no ReplayGain track
// gain are measured (EBU R128, as `vorna loudness` does) and the gain that
// brings them to -18 LUFS is stored in their rows (a silent file has none:
// it keeps a NULL gain, marked measured, so later scans skip it).
//
// A file or folder that cannot be read is named on stderr and skipped,
// keeping its rows; the scan goes on. A FLAC cut short is stored with the
// duration its frames reach, and named. A database that is not a library,
// or one of a newer schema, is refused before anything is written to it.
// Exit status: 0 every file read, 1 some skipped or cut short, 2 bad usage
// or a library it could not open or write.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/loudness_meter.h"
#include "cli/progress.h"
#include "library/library_schema.h"
#include "library/scan.h"

namespace vorna_cli {
namespace {

constexpr char kUsage[] =
    "usage: vorna scan --db LIBRARY [--loudness] DIR...\n"
    "\n"
    "Builds or updates LIBRARY, a SQLite file with one row per audio file\n"
    "under each DIR in a table tracks (path, title, artist, album,\n"
    "album_artist, track_number, duration, sample_rate, channels and the\n"
    "ReplayGain values the file holds), every artist value in track_artists\n"
    "and a folded title_key, indexed; plain SQLite, text in NFC. Files\n"
    "unchanged since the last scan (same size and time) are not read again;\n"
    "vanished ones are removed, and only those: an unreadable folder or file\n"
    "keeps its rows. Symbolic links are followed, each folder once. A file\n"
    "without a title gets its name.\n"
    "\n"
    "  --db LIBRARY  the library file, created when missing\n"
    "  --loudness    measure the files without ReplayGain values (slow)\n"
    "  --            ends the options (for a DIR starting with -)\n"
    "  --help        show this text\n"
    "\n"
    "Then: vorna search QUERY LIBRARY.\n"
    "Exit status: 0 every file read; 1 some file skipped or cut short (each\n"
    "named on stderr); 2 bad usage or a LIBRARY that cannot be opened or written\n"
    "(another program's database is refused and left as it was).\n";

int UsageError(const char *what, const char *arg) {
  std::fprintf(stderr, "vorna scan: %s%s%s\nTry 'vorna scan --help'.\n", what, arg ? " " : "",
               arg ? arg : "");
  return 2;
}

// Measures `paths` and stores each one's track gain and true peak; the
// files it cannot measure are added to `skipped`.
bool MeasureMissingGains(sqlite3 *db, const std::vector<std::string> &paths,
                         std::vector<std::string> &skipped) {
  std::vector<MeasuredFile> files;
  files.reserve(paths.size());
  for (const std::string &p : paths) files.emplace_back(p.c_str());
  MeasureFiles(files, "measuring");
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const MeasuredFile &f : files) {
    if (!f.error.empty()) {
      skipped.push_back(f.error);
    } else if (vorna_library::StoreMeasuredGain(
                   db, f.path,
                   f.result.silent() ? NAN : kReplayGainReference - f.result.integrated,
                   f.result.true_peak) != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int RunScan(int argc, char **argv) {
  const char *library = nullptr;
  bool loudness = false, options_done = false;
  std::vector<std::string> dirs;
  for (int i = 0; i < argc; ++i) {
    const char *a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      dirs.emplace_back(a);
    } else if (!std::strcmp(a, "--")) {
      options_done = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--db")) {
      if (i + 1 == argc) return UsageError("--db needs a LIBRARY", nullptr);
      library = argv[++i];
    } else if (!std::strcmp(a, "--loudness")) {
      loudness = true;
    } else {
      return UsageError("unknown option", a);
    }
  }
  if (library == nullptr) return UsageError("--db LIBRARY is needed", nullptr);
  if (dirs.empty()) return UsageError("at least one DIR is needed", nullptr);

  std::string error;
  sqlite3 *db = vorna_library::OpenLibraryForWriting(library, error);
  if (db == nullptr) {
    std::fprintf(stderr, "vorna scan: cannot open %s: %s\n", library, error.c_str());
    return 2;
  }
  vorna_library::ScanResult r;
  {
    std::unique_ptr<Progress> progress;
    vorna_library::ScanOptions options;
    options.progress = [&](size_t done, size_t total) {
      if (!progress) progress = std::make_unique<Progress>(static_cast<int64_t>(total), "scanning");
      progress->Update(static_cast<int64_t>(done));
    };
    r = vorna_library::ScanFolders(db, dirs, options);
  }
  const size_t skipped_reading = r.skipped.size();
  if (r.error.empty() && loudness && !r.without_gain.empty() &&
      !MeasureMissingGains(db, r.without_gain, r.skipped))
    r.error = sqlite3_errmsg(db);
  const size_t measured = r.without_gain.size() - (r.skipped.size() - skipped_reading);
  sqlite3_close(db);
  for (const std::string &s : r.skipped) std::fprintf(stderr, "vorna scan: skipped %s\n", s.c_str());
  for (const std::string &s : r.truncated) std::fprintf(stderr, "vorna scan: %s\n", s.c_str());
  if (!r.error.empty()) {
    std::fprintf(stderr, "vorna scan: cannot write %s: %s\n", library, r.error.c_str());
    return 2;
  }
  std::printf("%s: %zu added, %zu updated, %zu removed, %zu unchanged, %zu skipped", library,
              r.added, r.updated, r.removed, r.unchanged, r.skipped.size());
  if (loudness) std::printf(", %zu measured", measured);
  std::printf("\n");
  return r.skipped.empty() && r.truncated.empty() ? 0 : 1;
}

}  // namespace vorna_cli
