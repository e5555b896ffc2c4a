// LCMapUpper(text): case, width and kana folding, in UTF-16.
#ifndef VORNA_SQL_LCMAP_UPPER_H_
#define VORNA_SQL_LCMAP_UPPER_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void LCMapUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_LCMAP_UPPER_H_
