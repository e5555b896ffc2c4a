// The SQLite loadable extension: `.load ./vornahelper` in the sqlite3 shell,
// db.loadExtension('./vornahelper') in Node, and so on. SQLite finds the
// entry point from the file name.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_vornahelper_init(
    sqlite3 *db, char **pzErrMsg, const sqlite3_api_routines *pApi) {
  SQLITE_EXTENSION_INIT2(pApi);
  (void)pzErrMsg;
  try {
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  } catch (...) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}
