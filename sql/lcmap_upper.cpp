#include "sql/lcmap_upper.h"

namespace Tormel::Vorna::Core {

// Not built yet: answers the empty text, as for a failed mapping.
void LCMapUpper(sqlite3_context *ctx, int, sqlite3_value **) {
  sqlite3_result_text16(ctx, u"", 0, SQLITE_TRANSIENT);
}

}  // namespace Tormel::Vorna::Core
