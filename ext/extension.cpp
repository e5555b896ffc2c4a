// The SQLite loadable extension: `.load ./vornahelper` in the sqlite3 shell,
// db.loadExtension('./vornahelper') in Node, and so on. SQLite finds the
// entry point from the file name.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <memory>
#include <mutex>

#include "ext/generator_choice.h"
#include "host/generator_mutex.h"
#include "host/sql_functions.h"
#include "host/vorna_helper.h"
#include "romaji/dictionary_path.h"
#include "romaji/romaji_generator.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
namespace Romaji = Tormel::Vorna::Romaji;

// migemo's generator on every connection that loads the extension. The
// dictionary (about 5 MB, a tenth of a second) is read on the first query
// that needs it, once per process, and then shared by every connection:
// loading the extension reads no file. Without a usable dictionary
// (VORNA_MIGEMO_DICT, else Debian's) there is no expression, and migemo
// matches literally. The library calls generators one at a time, so one
// dictionary serves every thread.
Runtime::IntPtr RomajiExpression(Runtime::IntPtr utf8_src, int32_t length) {
  static const std::unique_ptr<Romaji::RomajiGenerator> romaji =
      Romaji::RomajiGenerator::Open(Romaji::ConfiguredDictionaryPath());
  return romaji ? romaji->Generate(utf8_src, length) : Runtime::kZero;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_vornahelper_init(
    sqlite3 *db, char **pzErrMsg, const sqlite3_api_routines *pApi) {
  // Every connection that loads the module hands over the same routine
  // table; it is stored once, so a load on one thread never writes the
  // pointer that statements on other threads are reading.
  static std::once_flag api_stored;
  std::call_once(api_stored, [pApi] { SQLITE_EXTENSION_INIT2(pApi); });
  (void)pzErrMsg;
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(Tormel::Vorna::Core::GeneratorMutex());
      if (!Tormel::Vorna::Core::HostGeneratorInPlace())
        VornaHelper::RegisterSQLiteUserFunctions(Runtime::kZero, RomajiExpression);
    }
    // Outside the lock: installing takes the connection's own mutex, which
    // a statement asking the generator already holds.
    Tormel::Vorna::Core::InstallSqlFunctions(db);
  } catch (...) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}
