// The compiled pattern a statement holds for its pattern argument.
//
// SQLite keeps a function's auxiliary data for an argument as long as that
// argument stays the same for the statement (a literal or a bound
// parameter), and drops it when the statement is reset or finalized. The
// matching functions keep there a shared reference to the pattern they
// took from their cache, so every row after the first matches with no
// lookup and no lock, and a flush of the cache on another thread cannot
// free the pattern under the statement.
//
// When the pattern argument changes from row to row (a column), SQLite
// drops the held pattern after each call, and each row goes back to the
// cache.
#ifndef VORNA_SQL_STATEMENT_PATTERN_H_
#define VORNA_SQL_STATEMENT_PATTERN_H_

#include <memory>
#include <new>

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

// The pattern held for argument `arg` of this call's statement, or nullptr.
template <class Pattern>
const Pattern *HeldPattern(sqlite3_context *ctx, int arg) {
  auto *held = static_cast<const std::shared_ptr<const Pattern> *>(sqlite3_get_auxdata(ctx, arg));
  return held != nullptr ? held->get() : nullptr;
}

// Makes the statement hold `pattern` for argument `arg`. The caller keeps
// its own reference for the rest of the call: SQLite may release the held
// one at once (for an argument that is not constant).
template <class Pattern>
void HoldPattern(sqlite3_context *ctx, int arg, const std::shared_ptr<const Pattern> &pattern) {
  auto *held = new (std::nothrow) std::shared_ptr<const Pattern>(pattern);
  if (held == nullptr) return;  // nothing held: the next row asks the cache again
  sqlite3_set_auxdata(ctx, arg, held,
                      [](void *p) { delete static_cast<std::shared_ptr<const Pattern> *>(p); });
}

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_STATEMENT_PATTERN_H_
