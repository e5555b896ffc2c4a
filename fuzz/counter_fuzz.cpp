// The repeat counter on random value sequences and reset sizes, through a
// real connection, against a model of runs: a value equal to the first of
// the current run (its 0-terminated text, as stored cut to 2047 bytes)
// counts one more, anything else starts a new run at 0.
//
// Input: a reset size (often smaller than the number of calls, sometimes
// negative), the reset door (C++ class or C ABI), then values of every kind
// with lengths around the 2047-byte cut.
#include <cstring>
#include <vector>

#include "ext/vornahelper.h"
#include "fuzz_support.h"

namespace vorna_fuzz {
namespace {

constexpr size_t kKept = 2047;

// The model's state lives as long as the library's: the count of a run that
// began in an earlier input goes on if its value matches the reset's
// sentinel.
struct ModelCounter {
  std::string prev;
  int32_t rep = 0;

  void Reset() { prev.assign(32, '\xFF'); }
  int32_t Call(const std::string &text) {
    if (text == prev) {
      ++rep;
    } else {
      prev = text.substr(0, kKept);
      rep = 0;
    }
    return rep;
  }
};

ModelCounter model;

// SQLite's own text for a value, which is what the counter compares.
std::string TextOf(sqlite3_stmt *as_text) {
  if (sqlite3_step(as_text) != SQLITE_ROW) Fail("CAST", sqlite3_errmsg(Connection()));
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(as_text, 0));
  std::string out = p ? std::string(p) : std::string();  // up to the first 0 byte
  sqlite3_reset(as_text);
  return out;
}

void BindValue(sqlite3_stmt *stmt, int kind, const std::string &bytes, long long i, double d) {
  switch (kind) {
    case 0: sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC); break;
    case 1: sqlite3_bind_null(stmt, 1); break;
    case 2: sqlite3_bind_int64(stmt, 1, i); break;
    case 3: sqlite3_bind_double(stmt, 1, d); break;
    default: sqlite3_bind_text(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  static sqlite3_stmt *call = Prepare("SELECT __x_vorna_count_continuous(?1)");
  static sqlite3_stmt *as_text = Prepare("SELECT CAST(?1 AS TEXT)");

  FuzzedDataProvider in(data, size);
  int32_t n = in.ConsumeIntegralInRange<int32_t>(-3, 64);
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) n = in.ConsumeIntegral<int32_t>() % (1 << 20);
  bool c_abi = in.ConsumeBool();

  model.Reset();
  bool reset_ok;
  if (c_abi) {
    reset_ok = vorna_clear_repeat_count(n) == 0;
  } else {
    try {
      VornaHelper::ClearRepeatCount(n);
      reset_ok = true;
    } catch (const Runtime::OverflowException &) {
      reset_ok = false;
    }
  }
  FUZZ_CHECK(reset_ok == (n >= 0), "reset with " + std::to_string(n));
  FUZZ_CHECK(static_cast<bool>(VornaHelper::counter) == (n >= 0), "counter after reset");

  std::vector<int32_t> want;
  std::string previous;
  while (in.remaining_bytes() > 0) {
    int kind = in.ConsumeIntegralInRange<int>(0, 7);
    std::string bytes;
    int shape = in.ConsumeIntegralInRange<int>(0, 7);
    if (shape == 0) {
      bytes = previous;  // the same value again
    } else if (shape == 1) {
      // Around the cut: a run of one byte, 2040 to 2060 long, with the
      // value's own byte at its end so neighbours differ past byte 2047.
      size_t len = in.ConsumeIntegralInRange<size_t>(2040, 2060);
      bytes.assign(len, 'a');
      bytes.back() = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    } else {
      bytes = in.ConsumeRandomLengthString(48);
    }
    previous = bytes;
    long long i = in.ConsumeIntegralInRange<long long>(-3, 3);
    double d = in.ConsumeBool() ? 1.0 : in.ConsumeFloatingPoint<double>();

    BindValue(as_text, kind, bytes, i, d);
    std::string text = TextOf(as_text);
    sqlite3_clear_bindings(as_text);
    want.push_back(model.Call(text));

    BindValue(call, kind, bytes, i, d);
    FUZZ_CHECK(sqlite3_step(call) == SQLITE_ROW, sqlite3_errmsg(Connection()));
    FUZZ_CHECK(sqlite3_column_type(call, 0) == SQLITE_NULL, "the counter answered non-NULL");
    sqlite3_reset(call);
    sqlite3_clear_bindings(call);
  }

  int32_t length = -1;
  const int32_t *counts = vorna_counter(&length);
  if (n < 0) {
    FUZZ_CHECK(counts == nullptr && length == 0, "an absent counter got counts");
    return 0;
  }
  FUZZ_CHECK(counts != nullptr && length == n, "counter length " + std::to_string(length));
  for (int32_t k = 0; k < n; ++k) {
    int32_t expected = static_cast<size_t>(k) < want.size() ? want[k] : 0;
    FUZZ_CHECK(counts[k] == expected, "count " + std::to_string(k) + " is " +
                                          std::to_string(counts[k]) + ", model " +
                                          std::to_string(expected));
  }
  return 0;
}
