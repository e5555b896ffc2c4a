// The C ABI: thin wrappers over VornaHelper that turn its exceptions into
// return codes, so nothing C++ escapes into a C or FFI caller.
#include "ext/vornahelper.h"

#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

VornaHelper::MigemoGenerator WrapGenerator(vorna_generator_fn generator, void *user) {
  if (generator == nullptr) return nullptr;
  return [generator, user](Runtime::IntPtr utf8_src, int32_t length) {
    return Runtime::IntPtr(generator(user, static_cast<const char *>(utf8_src.ToPointer()), length));
  };
}

}  // namespace

extern "C" {

void vorna_register(sqlite3 *db, vorna_generator_fn generator, void *user) {
  try {
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), WrapGenerator(generator, user));
  } catch (...) {
    // Only exhausted memory can get here; the connection is left as it was.
  }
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
