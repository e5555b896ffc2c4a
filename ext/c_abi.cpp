// The C ABI: thin wrappers over VornaHelper that turn its exceptions into
// return codes, so nothing C++ escapes into a C or FFI caller.
//
// The same file is built into the loadable extension, where these functions
// act on the extension's own state; a binding that cannot reach SQLite's
// connection handle (Python's sqlite3 module) loads the extension on its
// connection and then calls them from the same module.
#include "ext/vornahelper.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/vorna_helper.h"

#ifdef VORNA_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#endif

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

// What a C generator reported through vorna_generator_fail during its
// current call. One thread at a time calls into the library, so a plain
// static serves.
bool generator_failed = false;
std::string generator_failure;

// Raised once the C generator has returned, never through its frames;
// migemo turns it into the SQL error of the call that asked.
class GeneratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

VornaHelper::MigemoGenerator WrapGenerator(vorna_generator_fn generator, void *user) {
  if (generator == nullptr) return nullptr;
  return [generator, user](Runtime::IntPtr utf8_src, int32_t length) {
    generator_failed = false;
    char *text = generator(user, static_cast<const char *>(utf8_src.ToPointer()), length);
    if (generator_failed) {
      generator_failed = false;
      std::free(text);
      throw GeneratorError(generator_failure);
    }
    return Runtime::IntPtr(text);
  };
}

}  // namespace

extern "C" {

void vorna_register(sqlite3 *db, vorna_generator_fn generator, void *user) {
#ifdef VORNA_SQLITE_EXTENSION
  // The extension reaches SQLite only through the routine table that a
  // loading SQLite hands over. Opened by dlopen alone it has none, and can
  // only store the generator.
  if (sqlite3_api == nullptr) db = nullptr;
#endif
  try {
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), WrapGenerator(generator, user));
  } catch (...) {
    // Only exhausted memory can get here; the connection is left as it was.
  }
}

void vorna_generator_fail(const char *message) {
  try {
    generator_failure = message != nullptr && *message != 0 ? message : "the migemo generator failed";
  } catch (...) {
    generator_failure.clear();  // the message could not be kept; the failure still is
  }
  generator_failed = true;
}

int vorna_clear_repeat_count(int32_t n) {
  try {
    VornaHelper::ClearRepeatCount(n);
    return 0;
  } catch (...) {
    VornaHelper::counter = Runtime::Int32Array();
    return -1;
  }
}

const int32_t *vorna_counter(int32_t *length) {
  const Runtime::Int32Array &counter = VornaHelper::counter;
  if (length != nullptr) *length = counter ? counter.Length() : 0;
  return counter ? counter.data() : nullptr;
}

int vorna_apply_gain(void *destBuffer, uint32_t length, double gaindB, double volume) {
  if (destBuffer == nullptr && length != 0) return -1;
  try {
    VornaHelper::ApplyGain(Runtime::IntPtr(destBuffer), length, gaindB, volume);
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
