/* The C ABI and the installed extension from C, built with pkg-config's
   flags only. Exits non-zero on the first wrong answer. */
#include <sqlite3.h>
#include <stdio.h>

#include "ext/vornahelper.h"

static int query(sqlite3 *db, const char *sql) {
  sqlite3_stmt *stmt = NULL;
  int value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int(stmt, 0);
  else
    fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  return value;
}

static char *romaji(void *user, const char *utf8_src, int length) {
  (void)user;
  return vorna_dictionary_expression(utf8_src, length);
}

int main(void) {
  sqlite3 *db = NULL;
  int failures = 0;
  sqlite3_open(":memory:", &db);
  vorna_register(db, NULL, NULL);
  failures += query(db, "SELECT 'Love' REGEXP '/^love/i'") != 1;
  failures += query(db, "SELECT typeof(current_timestamp64()) = 'integer'") != 1;
  vorna_register(db, romaji, NULL);
  failures += query(db, "SELECT migemo('kaze', '風の歌')") != 1;
  sqlite3_close(db);

  sqlite3_open(":memory:", &db);
  sqlite3_enable_load_extension(db, 1);
  failures += sqlite3_load_extension(db, VORNA_EXTENSION, NULL, NULL) != SQLITE_OK;
  failures += query(db, "SELECT regexp('/^b$/', 'a' || char(10) || 'b')") != 1;
  sqlite3_close(db);
  if (failures) fprintf(stderr, "consumer_c: %d failure(s)\n", failures);
  return failures != 0;
}
