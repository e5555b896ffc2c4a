// The SQLite loadable extension: `.load ./vornahelper` in the sqlite3 shell,
// db.loadExtension('./vornahelper') in Node, and so on. SQLite finds the
// entry point from the file name.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <memory>

#include "host/vorna_helper.h"
#include "romaji/dictionary_path.h"
#include "romaji/romaji_generator.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
namespace Romaji = Tormel::Vorna::Romaji;

// migemo's generator on every connection that loads the extension: the
// dictionary is read once per process (VORNA_MIGEMO_DICT, else Debian's).
// Without a usable dictionary there is none, and migemo matches literally.
VornaHelper::MigemoGenerator RomajiGenerator() {
  static const std::unique_ptr<Romaji::RomajiGenerator> romaji =
      Romaji::RomajiGenerator::Open(Romaji::ConfiguredDictionaryPath());
  return romaji ? romaji->AsMigemoGenerator() : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_vornahelper_init(
    sqlite3 *db, char **pzErrMsg, const sqlite3_api_routines *pApi) {
  SQLITE_EXTENSION_INIT2(pApi);
  (void)pzErrMsg;
  try {
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), RomajiGenerator());
  } catch (...) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}
