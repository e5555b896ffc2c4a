// A small built-in music library, for the tour and for searching without a
// database of one's own.
#ifndef VORNA_CLI_SAMPLE_LIBRARY_H_
#define VORNA_CLI_SAMPLE_LIBRARY_H_

#include <span>

#include <sqlite3.h>

namespace Tormel::Vorna::Core::Cli {

struct SampleTrack {
  const char *title;
  const char *artist;
};

std::span<const SampleTrack> SampleTracks();

// Creates and fills `tracks(id INTEGER PRIMARY KEY, title TEXT, artist TEXT)`.
// Returns SQLite's result code.
int LoadSampleLibrary(sqlite3 *db);

}  // namespace Tormel::Vorna::Core::Cli

#endif  // VORNA_CLI_SAMPLE_LIBRARY_H_
