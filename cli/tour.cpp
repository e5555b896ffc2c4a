// `vorna tour`: opens an in-memory library of sample tracks, installs the
// functions (migemo with the romaji dictionary) and shows what a few
// queries answer, ending with a `vorna search`.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "cli/commands.h"
#include "cli/romaji_functions.h"
#include "cli/sample_library.h"
#include "cli/text_table.h"

namespace Tormel::Vorna::Core::Cli {

namespace {

constexpr char kUsage[] =
    "usage: vorna [tour]\n"
    "\n"
    "A short walk through the SQL functions on a built-in sample library of\n"
    "tracks: a few REGEXP, migemo and LCMapUpper queries and what they answer.\n"
    "Takes no arguments; the default when vorna is run without a command.\n";

// Prints `v` starting at column `at`, every later line of it indented to
// that column too, so a multi-line title reads as one cell.
void PrintValue(std::string_view v, size_t at) {
  for (size_t nl; (nl = v.find('\n')) != std::string_view::npos; v.remove_prefix(nl + 1))
    std::printf("%.*s\n%*s", static_cast<int>(nl), v.data(), static_cast<int>(at), "");
  std::printf("%.*s", static_cast<int>(v.size()), v.data());
}

// Runs `sql` and prints its rows, or with `column` >= 0 that column alone
// (the detail of a query plan).
void Show(sqlite3 *db, const char *sql, int column = -1) {
  std::printf("\nsql> %s\n", sql);
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("  error: %s\n", sqlite3_errmsg(db));
    return;
  }
  if (sqlite3_column_count(stmt) == 0) {
    const int rc = sqlite3_step(stmt);
    std::printf("  %s\n", rc == SQLITE_DONE ? "(done)" : sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return;
  }
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line = " ";
    std::printf(" ");
    const int first = column >= 0 ? column : 0;
    const int end = column >= 0 ? column + 1 : sqlite3_column_count(stmt);
    for (int i = first; i < end; ++i) {
      const unsigned char *v = sqlite3_column_text(stmt, i);
      const std::string_view text = v ? reinterpret_cast<const char *>(v) : "NULL";
      std::printf(" | ");
      line += " | ";
      PrintValue(text, DisplayWidth(line));
      line += text.substr(text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
    }
    std::printf("\n");
    ++rows;
  }
  sqlite3_finalize(stmt);
  if (column < 0) std::printf("  (%d row%s)\n", rows, rows == 1 ? "" : "s");
}

}  // namespace

int RunTour(int argc, char **argv) {
  if (argc > 0) {
    const bool help = !std::strcmp(argv[0], "--help") || !std::strcmp(argv[0], "-h");
    if (help && argc == 1) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "vorna tour: takes no arguments, got '%s'\nTry 'vorna tour --help'.\n",
                 argv[help ? 1 : 0]);
    return 2;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || LoadSampleLibrary(db) != SQLITE_OK) {
    std::fprintf(stderr, "vorna tour: cannot open the sample library: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 2;
  }
  InstallFunctions(db);

  std::printf("A sample library of tracks, with VornaHelper's functions installed.\n");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^love/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^love/'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/\\blove\\b/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^ä/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^line two$/'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP 'love'  -- no slashes: never a match");

  // migemo: the query literally, else the expression the romaji dictionary
  // derives from it.
  Show(db, "SELECT title FROM tracks WHERE migemo('カゼ', title)  -- found literally");
  Show(db, "SELECT title FROM tracks WHERE migemo('kaze', title)  -- romaji for kana and kanji");

  // LCMapUpper: one folded form for case, width and katakana/hiragana, so
  // comparing folded texts finds every spelling; an index on the folded
  // title makes that a lookup.
  Show(db, "SELECT LCMapUpper('ガールフレンド'), LCMapUpper('ＡＢＣの歌'), LCMapUpper('Café')");
  Show(db, "SELECT title FROM tracks WHERE LCMapUpper(title) = LCMapUpper('abcの歌')");
  Show(db, "SELECT title FROM tracks WHERE LCMapUpper(title) = LCMapUpper('ガールフレンド')");
  Show(db, "CREATE INDEX tracks_folded ON tracks(LCMapUpper(title))");
  Show(db,
       "EXPLAIN QUERY PLAN SELECT title FROM tracks WHERE LCMapUpper(title) = LCMapUpper('love')",
       3);
  sqlite3_close(db);

  std::printf("\n$ vorna search yume\n");
  char query[] = "yume";
  char *search_args[] = {query, nullptr};
  return RunSearch(1, search_args) == 2 ? 2 : 0;
}

}  // namespace Tormel::Vorna::Core::Cli
