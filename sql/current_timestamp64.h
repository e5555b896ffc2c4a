// current_timestamp64(): local standard time as whole seconds since 1970.
#ifndef VORNA_SQL_CURRENT_TIMESTAMP64_H_
#define VORNA_SQL_CURRENT_TIMESTAMP64_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void current_timestamp64(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_CURRENT_TIMESTAMP64_H_
