// What the harnesses share: a real in-memory connection with the helper's
// functions installed, ways to bind the fuzzer's bytes as any SQL value,
// and a check that stops the run with a readable message.
//
// A harness never trusts the library to tell it what is right: it compares
// each answer with a small model of the contract written here, apart from
// the code under test. Mismatches go to stdout, because the check scripts
// close the target's stderr (RE2 logs every broken pattern there).
#ifndef VORNA_FUZZ_FUZZ_SUPPORT_H_
#define VORNA_FUZZ_FUZZ_SUPPORT_H_

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/vorna_helper.h"

namespace vorna_fuzz {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

[[noreturn]] inline void Fail(const char *what, const std::string &detail) {
  std::printf("MISMATCH: %s: %s\n", what, detail.c_str());
  std::fflush(stdout);
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                  \
  do {                                            \
    if (!(cond)) ::vorna_fuzz::Fail(#cond, detail); \
  } while (0)

// One connection for the whole run: the caches are process-wide anyway, so
// a fresh connection per input would test nothing more and run slower.
inline sqlite3 *Connection() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    return d;
  }();
  return db;
}

inline sqlite3_stmt *Prepare(const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(Connection(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("prepare failed: %s: %s\n", sql, sqlite3_errmsg(Connection()));
    std::abort();
  }
  return stmt;
}

// How an argument reaches the function. Texts and BLOBs keep every byte,
// embedded 0 bytes and invalid UTF-8 included.
enum class Kind { kText, kBlob, kNull, kInteger };

inline Kind ConsumeKind(FuzzedDataProvider &in) {
  // Mostly text, so the fuzzer spends its time inside the matching.
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return Kind::kBlob;
    case 1: return Kind::kNull;
    case 2: return Kind::kInteger;
    default: return Kind::kText;
  }
}

struct Value {
  Kind kind = Kind::kText;
  std::string bytes;       // text or BLOB bytes
  long long integer = 0;
};

inline void Bind(sqlite3_stmt *stmt, int index, const Value &v) {
  switch (v.kind) {
    case Kind::kText:
      sqlite3_bind_text(stmt, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                        SQLITE_STATIC);
      break;
    case Kind::kBlob:
      sqlite3_bind_blob(stmt, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                        SQLITE_STATIC);
      break;
    case Kind::kNull: sqlite3_bind_null(stmt, index); break;
    case Kind::kInteger: sqlite3_bind_int64(stmt, index, v.integer); break;
  }
}

// The bytes a UTF-8 function sees for a value: up to the first 0 byte; an
// integer as its decimal text; NULL as nothing (`null` tells them apart).
struct Utf8View {
  std::string text;
  bool null = false;
};

inline Utf8View AsUtf8(const Value &v) {
  switch (v.kind) {
    case Kind::kNull: return {"", true};
    case Kind::kInteger: return {std::to_string(v.integer), false};
    default: return {std::string(std::string_view(v.bytes).substr(0, v.bytes.find('\0'))), false};
  }
}

// Steps a one-row, one-column statement and returns its integer answer;
// aborts unless it is an integer (the matching functions never answer NULL
// or an error).
inline long long StepInt(sqlite3_stmt *stmt, const char *what) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) Fail(what, std::string("step: ") + sqlite3_errmsg(Connection()));
  if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) Fail(what, "answer is not an integer");
  long long v = sqlite3_column_int64(stmt, 0);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return v;
}

inline std::string Hex(std::string_view s, size_t max = 64) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    out += digits[static_cast<unsigned char>(s[i]) >> 4];
    out += digits[static_cast<unsigned char>(s[i]) & 15];
  }
  if (s.size() > max) out += "...";
  return out;
}

}  // namespace vorna_fuzz

#endif  // VORNA_FUZZ_FUZZ_SUPPORT_H_
