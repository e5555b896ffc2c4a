// `vorna tour`: opens an in-memory library of sample tracks, installs the
// functions and shows what a few queries answer.
#include <cstdio>

#include <sqlite3.h>

#include "cli/commands.h"
#include "cli/sample_library.h"
#include "host/vorna_helper.h"

namespace vorna_cli {

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

void Show(sqlite3 *db, const char *sql) {
  std::printf("\nsql> %s\n", sql);
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("  error: %s\n", sqlite3_errmsg(db));
    return;
  }
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::printf(" ");
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char *v = sqlite3_column_text(stmt, i);
      std::printf(" | %s", v ? reinterpret_cast<const char *>(v) : "NULL");
    }
    std::printf("\n");
    ++rows;
  }
  sqlite3_finalize(stmt);
  std::printf("  (%d row%s)\n", rows, rows == 1 ? "" : "s");
}

}  // namespace

int RunTour(int, char **) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || LoadSampleLibrary(db) != SQLITE_OK) {
    std::fprintf(stderr, "vorna tour: cannot open the sample library: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return 2;
  }
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);

  std::printf("A sample library of tracks, with VornaHelper's functions installed.\n");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^love/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^love/'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/\\blove\\b/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^ä/i'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP '/^line two$/'");
  Show(db, "SELECT title FROM tracks WHERE title REGEXP 'love'  -- no slashes: never a match");
  sqlite3_close(db);
  return 0;
}

}  // namespace vorna_cli
