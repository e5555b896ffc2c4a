// __x_vorna_count_continuous(value): records in VornaHelper::counter how
// many calls immediately before this one passed an equal value.
#ifndef VORNA_SQL_COUNT_CONTINUOUS_H_
#define VORNA_SQL_COUNT_CONTINUOUS_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void __x_vorna_count_continuous(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_COUNT_CONTINUOUS_H_
