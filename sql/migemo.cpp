#include "sql/migemo.h"

namespace Tormel::Vorna::Core {

// Not built yet: answers "no match" for everything.
void migemo(sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_int(ctx, 0); }

}  // namespace Tormel::Vorna::Core
