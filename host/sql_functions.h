// The SQL functions' registration on one connection, apart from the
// generator.
//
// RegisterSQLiteUserFunctions stores the generator, then calls this. The
// loadable extension calls it directly when a load must leave the
// generator in place (see ext/generator_choice.h).
#ifndef VORNA_HOST_SQL_FUNCTIONS_H_
#define VORNA_HOST_SQL_FUNCTIONS_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

// Installs the functions on `db`, in the contract's order and shapes.
// Result codes are not looked at, so one refusal does not stop the rest.
void InstallSqlFunctions(sqlite3 *db);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_HOST_SQL_FUNCTIONS_H_
