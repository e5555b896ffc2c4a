#include "sql/lcmap_upper.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/locale_map.h"

namespace Tormel::Vorna::Core {

namespace {

constexpr int kStackUnits = 512;

void ResultEmpty(sqlite3_context *ctx) { sqlite3_result_text16(ctx, u"", 0, SQLITE_TRANSIENT); }

size_t UnitsBeforeZero(const char16_t *text, size_t units) {
  size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return n;
}

// `units` units on the stack when they fit, else on the heap; data() is
// null when the heap has none to give.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t units)
      : heap_(units > kStackUnits ? new (std::nothrow) char16_t[units] : nullptr),
        data_(units > kStackUnits ? heap_.get() : stack_) {}
  char16_t *data() { return data_; }

 private:
  char16_t stack_[kStackUnits];
  std::unique_ptr<char16_t[]> heap_;
  char16_t *data_;
};

}  // namespace

void LCMapUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (argc != 1 || argv == nullptr || argv[0] == nullptr) return ResultEmpty(ctx);
  const void *text = sqlite3_value_text16(argv[0]);
  if (text == nullptr) return ResultEmpty(ctx);
  size_t units = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / sizeof(char16_t);

  // SQLite promises aligned UTF-16 only to functions registered with
  // SQLITE_UTF16_ALIGNED. A text that does arrive at an odd address is
  // copied to aligned units first, ahead of the fold's n + 1.
  bool aligned = reinterpret_cast<uintptr_t>(text) % alignof(char16_t) == 0;
  size_t copy_units = aligned ? 0 : units;
  WorkBuffer work(copy_units + units + 1);
  if (work.data() == nullptr) return ResultEmpty(ctx);
  const char16_t *src = static_cast<const char16_t *>(aligned ? text : nullptr);
  if (!aligned) {
    std::memcpy(work.data(), text, units * sizeof(char16_t));
    src = work.data();
  }
  size_t n = UnitsBeforeZero(src, units);
  char16_t *dest = work.data() + copy_units;
  dest[n] = 0;

  using namespace Platform;
  int r = LCMapStringW(GetUserDefaultLCID(), LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE,
                       src, static_cast<int>(n), dest, static_cast<int>(n));
  sqlite3_result_text16(ctx, dest, r * static_cast<int>(sizeof(char16_t)), SQLITE_TRANSIENT);
}

}  // namespace Tormel::Vorna::Core
