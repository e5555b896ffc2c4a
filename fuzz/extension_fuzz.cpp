// The loadable extension as SQLite loads it, with every function reached
// from one input: regexp against the model in regexp_model.h; migemo with
// the extension's own dictionary generator (any query bytes reach
// libmigemo), whose answer must be 1 when the query occurs literally and 0
// or 1 otherwise; LCMapUpper, whose answer is never longer than its text
// and is its own folding; and the counter, reset through the extension's
// exported C ABI, which answers NULL and writes nothing past its array.
#include <dlfcn.h>

#include "regexp_model.h"

namespace vorna_fuzz {
namespace {

sqlite3 *ExtensionConnection() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    sqlite3_enable_load_extension(d, 1);
    char *err = nullptr;
    if (sqlite3_load_extension(d, VORNA_EXTENSION_PATH, nullptr, &err) != SQLITE_OK) {
      std::printf("cannot load %s: %s\n", VORNA_EXTENSION_PATH, err ? err : "?");
      std::abort();
    }
    return d;
  }();
  return db;
}

sqlite3_stmt *PrepareExt(const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(ExtensionConnection(), sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

template <class Fn>
Fn ExtensionSymbol(const char *name) {
  ExtensionConnection();
  void *module = dlopen(VORNA_EXTENSION_PATH, RTLD_NOW | RTLD_NOLOAD);
  void *symbol = module ? dlsym(module, name) : nullptr;
  if (symbol == nullptr) std::abort();
  return reinterpret_cast<Fn>(symbol);
}

long long Step(sqlite3_stmt *stmt, const char *what, int want_type) {
  FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW, std::string(what) + ": " +
                                                   sqlite3_errmsg(ExtensionConnection()));
  FUZZ_CHECK(sqlite3_column_type(stmt, 0) == want_type, std::string(what) + ": answer type");
  long long v = want_type == SQLITE_INTEGER ? sqlite3_column_int64(stmt, 0) : 0;
  return v;
}

void Done(sqlite3_stmt *stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  static sqlite3_stmt *regexp = PrepareExt("SELECT regexp(?1, ?2)");
  static sqlite3_stmt *migemo = PrepareExt("SELECT migemo(?1, ?2)");
  static sqlite3_stmt *fold = PrepareExt("SELECT LCMapUpper(?1), LCMapUpper(LCMapUpper(?1))");
  static sqlite3_stmt *count = PrepareExt("SELECT __x_vorna_count_continuous(?1)");
  static auto clear = ExtensionSymbol<int (*)(int32_t)>("vorna_clear_repeat_count");
  static auto counts = ExtensionSymbol<const int32_t *(*)(int32_t *)>("vorna_counter");

  FuzzedDataProvider in(data, size);
  Value a, b;
  a.kind = ConsumeKind(in);
  b.kind = ConsumeKind(in);
  int which = in.ConsumeIntegralInRange<int>(0, 3);
  a.integer = in.ConsumeIntegral<int64_t>();
  b.integer = in.ConsumeIntegral<int64_t>();
  a.bytes = in.ConsumeRandomLengthString(which == 0 ? 256 : 48);
  b.bytes = in.ConsumeRemainingBytesAsString();
  std::string what = Hex(a.bytes) + " / " + Hex(b.bytes);

  switch (which) {
    case 0: {
      if ((a.integer & 1) && !a.bytes.empty() && a.bytes[0] != '/') a.bytes = "/" + a.bytes + "/";
      Bind(regexp, 1, a);
      Bind(regexp, 2, b);
      long long got = Step(regexp, "regexp", SQLITE_INTEGER);
      Done(regexp);
      FUZZ_CHECK(got == RegexpModel(AsUtf8(a), AsUtf8(b)), "regexp " + what);
      break;
    }
    case 1: {
      Bind(migemo, 1, a);
      Bind(migemo, 2, b);
      long long got = Step(migemo, "migemo", SQLITE_INTEGER);
      Done(migemo);
      Utf8View q = AsUtf8(a), t = AsUtf8(b);
      FUZZ_CHECK(got == 0 || got == 1, "migemo " + what);
      if (!q.null && t.text.find(q.text) != std::string::npos) FUZZ_CHECK(got == 1, "migemo literal " + what);
      if (q.null) FUZZ_CHECK(got == 0, "migemo NULL query");
      break;
    }
    case 2: {
      Bind(fold, 1, b);
      FUZZ_CHECK(sqlite3_step(fold) == SQLITE_ROW, "LCMapUpper " + what);
      FUZZ_CHECK(sqlite3_column_type(fold, 0) == SQLITE_TEXT, "LCMapUpper answered a non-text");
      std::u16string once(static_cast<const char16_t *>(sqlite3_column_text16(fold, 0)),
                          static_cast<size_t>(sqlite3_column_bytes16(fold, 0)) / 2);
      std::u16string twice(static_cast<const char16_t *>(sqlite3_column_text16(fold, 1)),
                           static_cast<size_t>(sqlite3_column_bytes16(fold, 1)) / 2);
      Done(fold);
      FUZZ_CHECK(once == twice, "LCMapUpper not idempotent: " + what);
      break;
    }
    default: {
      int32_t n = static_cast<int32_t>(a.integer % 8);
      FUZZ_CHECK((clear(n) == 0) == (n >= 0), "reset");
      for (int i = 0; i < 12; ++i) {
        Bind(count, 1, i % 3 == 0 ? a : b);
        Step(count, "counter", SQLITE_NULL);
        Done(count);
      }
      int32_t length = -1;
      const int32_t *c = counts(&length);
      FUZZ_CHECK(n < 0 ? c == nullptr && length == 0 : length == n, "counter length");
      for (int32_t k = 0; k < length; ++k) FUZZ_CHECK(c[k] >= 0, "count range");
      break;
    }
  }
  return 0;
}
