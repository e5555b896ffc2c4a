#include "sql/count_continuous.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "host/vorna_helper.h"

namespace Tormel::Vorna::Core {

namespace {

// The first value of the current run, 0-terminated. Byte 2047 is never
// written, so it always terminates.
char prev[2048];
int32_t repNum;
int32_t counterIndex;

constexpr size_t kPrevTextMax = sizeof prev - 1;
constexpr size_t kSentinelBytes = 32;

// Whoever holds this flag owns prev, repNum, counterIndex and `counter`'s
// elements. A row never waits for it: when another call or a reset holds
// it (two statements counting at once, or a reset racing a statement,
// whose counts mean nothing anyway), the row records nothing. A reset
// waits, so that once it returns no call writes into the array it dropped.
std::atomic_flag busy;

// Resets waiting for the flag. Rows stand aside while one waits, so a
// reset waits for at most the call in flight, however many statements
// keep counting (without this, counting threads can take the flag back
// before a yielding reset gets it, for as long as they run).
std::atomic<int> resets_waiting{0};

class ResetHold {
 public:
  ResetHold() {
    resets_waiting.fetch_add(1, std::memory_order_relaxed);
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    resets_waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  ~ResetHold() { busy.clear(std::memory_order_release); }
  ResetHold(const ResetHold &) = delete;
  ResetHold &operator=(const ResetHold &) = delete;
};

}  // namespace

void ResetRepeatCount(int32_t n, int32_t *storage) {
  ResetHold hold;
  std::memset(prev, 0xFF, kSentinelBytes);
  prev[kSentinelBytes] = 0;
  counterIndex = 0;
  // Drop the old array before making the new one, so a failure leaves
  // `counter` absent rather than stale.
  VornaHelper::counter = Runtime::Int32Array();
  VornaHelper::counter =
      storage != nullptr ? Runtime::Int32Array::Over(storage, n) : Runtime::Int32Array::Create(n);
}

void VornaHelper::ClearRepeatCount(int32_t n) { ResetRepeatCount(n, nullptr); }

void __x_vorna_count_continuous(sqlite3_context *, int, sqlite3_value **argv) {
  const auto *value = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  if (value == nullptr) value = "";
  if (resets_waiting.load(std::memory_order_relaxed) != 0 ||
      busy.test_and_set(std::memory_order_acquire))
    return;

  if (std::strcmp(value, prev) == 0) {
    // A run cannot outgrow the count's type, even past the array's end.
    if (repNum < INT32_MAX) ++repNum;
  } else {
    // Keep at most 2047 bytes. Only the bytes before the 0 byte take part
    // in a comparison, so the copy stops there rather than zero-filling
    // the rest of the buffer on every new run.
    size_t n = strnlen(value, kPrevTextMax);
    std::memcpy(prev, value, n);
    prev[n] = 0;
    repNum = 0;
  }

  Runtime::Int32Array &counts = VornaHelper::counter;
  if (counts && counterIndex < counts.Length()) counts[counterIndex++] = repNum;
  busy.clear(std::memory_order_release);
}

}  // namespace Tormel::Vorna::Core
