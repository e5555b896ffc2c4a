#include "sql/lcmap_upper.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/locale_map.h"
#include "sql/utf8.h"

namespace Tormel::Vorna::Core {

namespace {

constexpr uint32_t kFoldFlags =
    Platform::LCMAP_HALFWIDTH | Platform::LCMAP_HIRAGANA | Platform::LCMAP_UPPERCASE;

void ResultEmpty(sqlite3_context *ctx) { sqlite3_result_text16(ctx, u"", 0, SQLITE_TRANSIENT); }

size_t UnitsBeforeZero(const char16_t *text, size_t units) {
  size_t n = 0;
  while (n < units && text[n] != 0) ++n;
  return n;
}

// `count` elements on the stack when at most `Stack` are asked for, else on
// the heap; data() is null when the heap has none to give.
template <typename T, size_t Stack>
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t count)
      : heap_(count > Stack ? new (std::nothrow) T[count] : nullptr),
        data_(count > Stack ? heap_.get() : stack_) {}
  T *data() { return data_; }

 private:
  T stack_[Stack];
  std::unique_ptr<T[]> heap_;
  T *data_;
};

bool IsVoicedWaRow(char16_t u) { return u >= 0x30F7 && u <= 0x30FA; }

// The mapping with LCMapUpper's capacity, `n` units. The service folds each
// of ヷヸヹヺ to two units (ﾜﾞ), which cannot fit, and so would empty every
// title holding one; those four are kept as they are instead, and the runs
// between them folded on their own. Nothing the service does looks across
// a unit that is not a surrogate, so the runs fold as the whole text would.
// The retry costs only texts that failed the first time.
int Fold(const char16_t *src, int n, char16_t *dest) {
  Platform::LCID locale = Platform::GetUserDefaultLCID();
  int r = Platform::LCMapStringW(locale, kFoldFlags, src, n, dest, n);
  if (r != 0) return r;
  int o = 0;
  for (int i = 0; i < n;) {
    if (IsVoicedWaRow(src[i])) {
      dest[o++] = src[i++];
      continue;
    }
    int end = i + 1;
    while (end < n && !IsVoicedWaRow(src[end])) ++end;
    int w = Platform::LCMapStringW(locale, kFoldFlags, src + i, end - i, dest + o, end - i);
    if (w == 0) return 0;
    o += w;
    i = end;
  }
  return o;
}

// SQLite reads a UTF-16 result whose first unit is U+FEFF or U+FFFE as a
// byte-order mark: it drops that unit (and for U+FFFE reads the rest in
// the other byte order). A mark of our own in front, in the machine's
// order, is the one it drops, so the text comes back whole. `text` must
// have a unit free before it.
void ResultUtf16(sqlite3_context *ctx, char16_t *text, int units) {
  if (units > 0 && (text[0] == 0xFEFF || text[0] == 0xFFFE)) {
    *--text = 0xFEFF;
    ++units;
  }
  sqlite3_result_text16(ctx, text, units * static_cast<int>(sizeof(char16_t)), SQLITE_TRANSIENT);
}

}  // namespace

void LCMapUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (argc != 1 || argv == nullptr || argv[0] == nullptr) return ResultEmpty(ctx);
  const void *text = sqlite3_value_text16(argv[0]);
  if (text == nullptr) return ResultEmpty(ctx);
  size_t units = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / sizeof(char16_t);

  // SQLite promises aligned UTF-16 only to functions registered with
  // SQLITE_UTF16_ALIGNED. A text that does arrive at an odd address is
  // copied to aligned units first, ahead of the fold's n + 1 and the unit
  // ResultUtf16 may need in front of it.
  bool aligned = reinterpret_cast<uintptr_t>(text) % alignof(char16_t) == 0;
  size_t copy_units = aligned ? 0 : units;
  WorkBuffer<char16_t, 512> work(copy_units + 1 + units + 1);
  if (work.data() == nullptr) return ResultEmpty(ctx);
  const char16_t *src = static_cast<const char16_t *>(aligned ? text : nullptr);
  if (!aligned) {
    std::memcpy(work.data(), text, units * sizeof(char16_t));
    src = work.data();
  }
  size_t n = UnitsBeforeZero(src, units);
  char16_t *dest = work.data() + copy_units + 1;
  dest[n] = 0;
  ResultUtf16(ctx, dest, Fold(src, static_cast<int>(n), dest));
}

void LCMapUpperUtf8(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  if (argc != 1 || argv == nullptr || argv[0] == nullptr) return ResultEmpty(ctx);
  const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
  if (text == nullptr) return ResultEmpty(ctx);
  auto bytes = static_cast<int32_t>(
      strnlen(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));

  // At most one unit per byte in, as many units out, and at most three
  // bytes per unit back.
  size_t cap = static_cast<size_t>(bytes) + 1;
  WorkBuffer<char16_t, 1024> units(2 * cap);
  WorkBuffer<char, 1536> utf8(3 * cap);
  if (units.data() == nullptr || utf8.data() == nullptr) return ResultEmpty(ctx);
  char16_t *src = units.data(), *dest = units.data() + cap;
  int32_t n = Utf8ToUtf16(text, bytes, src);
  int32_t out = Utf16ToUtf8(dest, Fold(src, n, dest), utf8.data());
  sqlite3_result_text(ctx, utf8.data(), out, SQLITE_TRANSIENT);
}

}  // namespace Tormel::Vorna::Core
