#include "sql/current_timestamp64.h"

namespace Tormel::Vorna::Core {

// Not built yet: answers 0.
void current_timestamp64(sqlite3_context *ctx, int, sqlite3_value **) {
  sqlite3_result_int64(ctx, 0);
}

}  // namespace Tormel::Vorna::Core
