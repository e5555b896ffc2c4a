// Music-library-like rows for the side-by-side comparison: titles, artists
// and file paths mixing ASCII, accented Latin, full- and half-width forms,
// katakana, hiragana and kanji, the way a real collection does.
//
// The rows are a pure function of (count, seed): the generator draws from
// its own 64-bit mixer, not from a standard-library distribution whose
// mapping may differ between libraries, so two machines build the same
// rows and a reviewer's database matches the table's.
#ifndef VORNA_BENCH_COMPARE_LIBRARY_ROWS_H_
#define VORNA_BENCH_COMPARE_LIBRARY_ROWS_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorna_compare {

inline constexpr uint64_t kDefaultSeed = 20261222;

struct LibraryRow {
  std::string title;
  std::string artist;
  std::string path;  // "/srv/music/<artist>/<nn> <title>.flac"
};

std::vector<LibraryRow> GenerateLibrary(size_t count, uint64_t seed = kDefaultSeed);

// The share of titles holding each kind of character, in percent, for the
// run's header line: "ASCII only 41%, accented Latin 9%, ...".
std::string DescribeMix(const std::vector<LibraryRow> &rows);

// Creates `tracks(id INTEGER PRIMARY KEY, title, artist, path)` with an
// index on artist (the counter's ordered scan) and fills it in one
// transaction.
void LoadLibrary(sqlite3 *db, const std::vector<LibraryRow> &rows);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_LIBRARY_ROWS_H_
