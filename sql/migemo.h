// migemo(query, text): the query found literally, or through the RE2
// expression the host's generator derives from it. Answers 1 or 0.
#ifndef VORNA_SQL_MIGEMO_H_
#define VORNA_SQL_MIGEMO_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void migemo(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_MIGEMO_H_
