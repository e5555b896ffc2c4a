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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/progress.h"
#include "host/music_files.h"

namespace Tormel::Vorna::Core::Cli {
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

  namespace files = Tormel::Vorna::Core::Files;
  files::ScanOptions options;
  options.loudness = loudness;
  files::ScanReport r;
  {
    std::function<void(int64_t, int64_t)> scanning = ProgressBar("scanning"), measuring;
    options.progress = [&](files::Stage stage, uint64_t done, uint64_t total) {
      if (stage != files::Stage::kMeasuring) {
        scanning(static_cast<int64_t>(done), static_cast<int64_t>(total));
        return;
      }
      if (!measuring) {
        scanning = nullptr;  // erases its bar
        measuring = ProgressBar("measuring");
      }
      measuring(static_cast<int64_t>(done), static_cast<int64_t>(total));
    };
    r = files::Scan(library, dirs, options);
  }
  for (const std::string &s : r.skipped) std::fprintf(stderr, "vorna scan: skipped %s\n", s.c_str());
  for (const std::string &s : r.truncated) std::fprintf(stderr, "vorna scan: %s\n", s.c_str());
  if (!r.error.empty()) {
    std::fprintf(stderr, "vorna scan: %s\n", r.error.c_str());
    return 2;
  }
  std::printf("%s: %zu added, %zu updated, %zu removed, %zu unchanged, %zu skipped", library,
              r.added, r.updated, r.removed, r.unchanged, r.skipped.size());
  if (loudness) std::printf(", %zu measured", r.measured);
  std::printf("\n");
  return r.skipped.empty() && r.truncated.empty() ? 0 : 1;
}

}  // namespace Tormel::Vorna::Core::Cli
