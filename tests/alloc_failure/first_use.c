/*
** A host that meets a failed allocation during its first use of one of
** the extension's functions: it loads the extension, prepares the query,
** then runs it once with the Nth allocation from the start of the query
** failing (any answer, or an error, will do: only a crash or a hang is
** wrong), and once more with nothing failing, which must give the right
** answer.
**
**   first_use EXTENSION SQL EXPECTED N [from|one]
**
** With a fifth argument the failed run is judged too: it must give the
** right answer or fail with SQLITE_NOMEM, never another answer (a
** dictionary that could not be opened is no reason to match literally);
** "from" fails every allocation from the Nth on instead of the Nth alone.
**
** Exit status: 0 the retry answered right; 10 the query made fewer than N
** allocations (nothing failed; the answer was checked all the same);
** 3 the retry answered wrong; 4 the failed run answered wrong or failed
** otherwise than for memory; 2 setup failed. Prints the allocation count.
*/
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void vorna_fail_arm(long n) __attribute__((weak));
void vorna_fail_arm_from(long n) __attribute__((weak));
long vorna_fail_disarm(int *hit) __attribute__((weak));

static int Answer(sqlite3 *db, const char *sql, char *out, size_t size) {
  sqlite3_stmt *stmt = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) return 0;
  int ok = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != NULL;
  if (ok) snprintf(out, size, "%s", (const char *)sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  return ok;
}

int main(int argc, char **argv) {
  if ((argc != 5 && argc != 6) || !vorna_fail_arm || !vorna_fail_arm_from) {
    fprintf(stderr, "usage: LD_PRELOAD=failing_malloc.so first_use EXTENSION SQL EXPECTED N [from|one]\n");
    return 2;
  }
  const char *sql = argv[2], *expected = argv[3];
  long n = atol(argv[4]);
  sqlite3 *db = NULL;
  char *err = NULL;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK || sqlite3_enable_load_extension(db, 1) != SQLITE_OK ||
      sqlite3_load_extension(db, argv[1], NULL, &err) != SQLITE_OK) {
    fprintf(stderr, "first_use: cannot load %s: %s\n", argv[1], err ? err : "");
    return 2;
  }
  sqlite3_stmt *stmt = NULL;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) return 2;
  const int judged = argc == 6, onwards = judged && strcmp(argv[5], "from") == 0;
  if (onwards)
    vorna_fail_arm_from(n);
  else
    vorna_fail_arm(n);
  int rc = sqlite3_step(stmt);
  int hit = 0;
  long calls = vorna_fail_disarm(&hit);
  char failed_answer[256] = "";
  if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0) != NULL)
    snprintf(failed_answer, sizeof failed_answer, "%s", (const char *)sqlite3_column_text(stmt, 0));
  int wrong = judged && (rc == SQLITE_ROW ? strcmp(failed_answer, expected) != 0
                                          : sqlite3_errcode(db) != SQLITE_NOMEM);
  sqlite3_finalize(stmt);
  printf("%ld\n", calls);

  char answer[256] = "";
  if (!Answer(db, sql, answer, sizeof answer) || strcmp(answer, expected) != 0) {
    fprintf(stderr, "first_use: N=%ld: then '%s' instead of '%s'\n", n, answer, expected);
    return 3;
  }
  if (wrong) {
    fprintf(stderr, "first_use: N=%ld: under failure '%s' (%s) instead of '%s' or SQLITE_NOMEM\n", n,
            failed_answer, rc == SQLITE_ROW ? "a row" : sqlite3_errmsg(db), expected);
    return 4;
  }
  sqlite3_close(db);
  return hit ? 0 : 10;
}
