// __x_vorna_count_continuous(value): the repeat counter. For each call it
// records in VornaHelper::counter how many calls immediately before it, in
// the order SQLite evaluated them, passed an equal value. Its SQL result is
// always NULL.
//
//   VornaHelper::ClearRepeatCount(6);
//   // SELECT __x_vorna_count_continuous(artist) FROM tracks ORDER BY rowid;
//   // artists A, A, B, B, B, A leave counter = 0, 1, 0, 1, 2, 0
//
// Values are compared by their text as SQLite gives it in UTF-8, up to its
// first 0 byte, whatever their types: the integer 1 equals the text '1'
// but not the real 1.0 (text '1.0'); a BLOB compares by its bytes. The
// current run is remembered in a fixed 2048-byte buffer holding at most
// its first 2047 bytes, so a value longer than 2047 bytes never equals it
// and always records 0, even after an identical value.
//
// ClearRepeatCount(n) starts a new run (the next value always records 0,
// unless its text is the 32 0xFF bytes, which no valid UTF-8 text is) and
// makes `counter` a new array of n zeros; a negative n raises
// Runtime::OverflowException after the reset, and `counter` is then absent.
//
// Beyond what the host must do, size the array for the statement:
//   - a call past the end of `counter`, or while it is absent, writes no
//     count but still advances the run, and never crashes;
//   - a SQL NULL value is compared as the empty text.
// Nothing here allocates or waits per row.
//
// Threads: there is one counter per process. Two statements counting at
// once, on any connections, get meaningless counts (a row that finds the
// counter busy, or a reset waiting, records nothing), but no call ever
// writes outside the array, and none writes into an array a reset has
// replaced: a reset waits for the call in flight, and for that one only,
// so racing ClearRepeatCount against a statement is safe.
#ifndef VORNA_SQL_COUNT_CONTINUOUS_H_
#define VORNA_SQL_COUNT_CONTINUOUS_H_

#include <cstdint>

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void __x_vorna_count_continuous(sqlite3_context *ctx, int argc, sqlite3_value **argv);

// ClearRepeatCount, with the counts going into `storage` (n elements owned
// by the caller, zero-filled here) when it is not null; the caller keeps
// it valid until the next reset returns.
void ResetRepeatCount(int32_t n, int32_t *storage);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_COUNT_CONTINUOUS_H_
