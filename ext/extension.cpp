// The SQLite loadable extension: `.load ./vornahelper` in the sqlite3 shell,
// db.loadExtension('./vornahelper') in Node, and so on. SQLite finds the
// entry point from the file name.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <exception>
#include <mutex>

#include "ext/generator_choice.h"
#include "host/generator_mutex.h"
#include "host/sql_functions.h"
#include "host/vorna_helper.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_vornahelper_init(
    sqlite3 *db, char **pzErrMsg, const sqlite3_api_routines *pApi) {
  // Every connection that loads the module hands over the same routine
  // table; it is stored once, so a load on one thread never writes the
  // pointer that statements on other threads are reading. A plain mutex,
  // not std::call_once, whose thread-local bookkeeping glibc allocates on
  // a thread's first call and aborts the process when it cannot.
  {
    static std::mutex api_mutex;
    std::lock_guard<std::mutex> lock(api_mutex);
    if (sqlite3_api == nullptr) SQLITE_EXTENSION_INIT2(pApi);
  }
  // The C++ runtime's per-thread data (for exceptions in flight) is given
  // to this thread now, while memory is there: glibc allocates a loaded
  // library's thread-local data on first use and ends the process when it
  // cannot, so otherwise the first std::bad_alloc thrown on this thread,
  // out of memory, would never reach the statement it should fail.
  // (A local: threads that load the extension at once share no store.)
  [[maybe_unused]] volatile int uncaught = std::uncaught_exceptions();
#ifdef _WIN32
  // The Windows twin of the ELF build's -z nodelete: the module stays once
  // loaded, whatever SQLite's FreeLibrary does.
  // Any address inside the module names it.
  static const char inside = 0;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&inside), &self);
#endif
  // All or nothing: a load that fails (only exhausted memory can make it)
  // says so and leaves no function of ours on the connection, so a caller
  // never meets a load that succeeded with a function missing.
  const char *failed = "the generator";
  int rc = SQLITE_NOMEM;
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(Tormel::Vorna::Core::GeneratorMutex());
      if (!Tormel::Vorna::Core::HostGeneratorInPlace())
        VornaHelper::RegisterSQLiteUserFunctions(Runtime::kZero, VornaHelper::DictionaryGenerator());
    }
    // Outside the lock: installing takes the connection's own mutex, which
    // a statement asking the generator already holds.
    rc = Tormel::Vorna::Core::InstallAllSqlFunctions(db, &failed);
  } catch (...) {
    rc = SQLITE_NOMEM;
  }
  // Permanently: SQLite then records nothing after this returns (a record
  // that would need memory of its own, and whose failure would report a
  // failed load with every function in place), and never unloads us.
  if (rc == SQLITE_OK) return SQLITE_OK_LOAD_PERMANENTLY;
  // SQLite frees the message; it is absent if even this allocation fails.
  if (pzErrMsg != nullptr)
    *pzErrMsg = sqlite3_mprintf("vornahelper: %s installing %s", sqlite3_errstr(rc), failed);
  return rc;
}
