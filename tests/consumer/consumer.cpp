// Uses the installed C++ class, the C ABI and the installed extension, and
// exits non-zero on the first answer that is wrong.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "ext/vornahelper.h"
#include "host/marshal.h"
#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

int failures = 0;

long long Query(sqlite3 *db, const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  long long value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  else
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  return value;
}

void Expect(sqlite3 *db, const char *sql, long long expected) {
  long long got = Query(db, sql);
  if (got != expected) {
    std::fprintf(stderr, "FAIL %s: %lld, expected %lld\n", sql, got, expected);
    ++failures;
  }
}

}  // namespace

int main() {
  sqlite3 *db = nullptr;
  sqlite3_open(":memory:", &db);

  // The C++ class, with a generator that turns "LOVE" into "l.ve".
  VornaHelper::RegisterSQLiteUserFunctions(
      Runtime::IntPtr(db), [](Runtime::IntPtr, int32_t) { return Runtime::Marshal::StringToHGlobalUTF8("l.ve"); });
  Expect(db, "SELECT 'Love Me Tender' REGEXP '/^love/i'", 1);
  Expect(db, "SELECT migemo('LOVE', 'live')", 1);
  Expect(db, "SELECT LCMapUpper('abc') = 'ABC'", 1);
  Expect(db, "SELECT vorna_version() = '" VORNA_VERSION "'", 1);

  // The ready dictionary generator: romaji finds kanji.
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), VornaHelper::DictionaryGenerator());
  Expect(db, "SELECT migemo('kaze', '風の歌')", 1);

  // The C ABI: counter and gain.
  vorna_register(db, nullptr, nullptr);
  vorna_clear_repeat_count(3);
  Expect(db, "SELECT count(__x_vorna_count_continuous(v)) FROM (SELECT 'a' v UNION ALL SELECT 'a' UNION ALL SELECT 'b')", 0);
  int32_t n = 0;
  const int32_t *counts = vorna_counter(&n);
  if (n != 3 || counts[0] != 0 || counts[1] != 1 || counts[2] != 0) {
    std::fprintf(stderr, "FAIL counter\n");
    ++failures;
  }
  float samples[2] = {1.0f, -2.0f};
  vorna_apply_gain(samples, sizeof samples, 20.0, 0.5);
  if (samples[0] != 5.0f || samples[1] != -10.0f) {
    std::fprintf(stderr, "FAIL gain: %g %g\n", samples[0], samples[1]);
    ++failures;
  }
  sqlite3_close(db);

  // The installed loadable extension, on a fresh connection.
  sqlite3_open(":memory:", &db);
  sqlite3_enable_load_extension(db, 1);
  char *err = nullptr;
  if (sqlite3_load_extension(db, VORNA_EXTENSION, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "FAIL loading %s: %s\n", VORNA_EXTENSION, err ? err : "?");
    sqlite3_free(err);
    ++failures;
  } else {
    Expect(db, "SELECT 'xABCx' REGEXP '/abc/i'", 1);
  }
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}
