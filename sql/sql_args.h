// Reading SQL argument values as the matching functions see them.
#ifndef VORNA_SQL_SQL_ARGS_H_
#define VORNA_SQL_SQL_ARGS_H_

#include <cstring>
#include <new>
#include <string_view>

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

// A UTF-8 argument: the bytes SQLite holds for it, up to the first 0 byte
// (a BLOB with an embedded 0 ends there), without a copy. `null` is set for
// SQL NULL, whose text is then empty.
struct Utf8Arg {
  std::string_view text;
  bool null = true;
};

inline Utf8Arg ReadUtf8(sqlite3_value *value) {
  const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(value));
  if (p == nullptr) return {};
  size_t n = static_cast<size_t>(sqlite3_value_bytes(value));
  if (const void *zero = std::memchr(p, 0, n)) n = static_cast<const char *>(zero) - p;
  return {std::string_view(p, n), false};
}

// Runs a SQL function body so that no C++ exception unwinds into SQLite's C
// frames: exhausted memory becomes SQLite's out-of-memory error, anything
// else an error carrying the exception's message.
template <class Body>
inline void AtSqlBoundary(sqlite3_context *ctx, Body &&body) {
  try {
    body();
  } catch (const std::bad_alloc &) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception &e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "unknown error", -1);
  }
}

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_SQL_ARGS_H_
