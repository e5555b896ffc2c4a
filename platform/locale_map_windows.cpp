// On Windows LCMapStringW is the system's own: this layer only keeps the
// stand-in's contract around it (the same refusals, and the same
// decision on ヷヸヹヺ).
//
// The system folds each of U+30F7..U+30FA to two half-width units (ﾜﾞ),
// one unit more than the text offered, so any text holding one overflows
// the destination and the whole call fails: LCMapUpper would answer the
// empty text for a title such as "ヴァイオリン・ヷルツ". Here they stay as
// they are, as on Linux: the text is folded by the system in the runs
// between them, and they are copied whole. No other character is touched
// by this layer.
#include "platform/locale_map.h"

#include <windows.h>

#include <functional>

namespace Tormel::Vorna::Core::Platform {

namespace {

// windows.h's own LCMAP_ macros, which from here on hide the header's
// constants of the same names and values.
constexpr uint32_t kFoldFlags = LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE;
static_assert(kFoldFlags == 0x500200);
static_assert(sizeof(wchar_t) == sizeof(char16_t));

bool KeptWhole(char16_t u) { return u >= 0x30F7 && u <= 0x30FA; }

bool Overlap(const char16_t *a, int a_len, const char16_t *b, int b_len) {
  std::less<const char16_t *> before;
  return before(a, b + b_len) && before(b, a + a_len);
}

// The system's folding of `n` > 0 units into at most `capacity` units;
// -1 when they do not fit (or the system refuses).
int SystemFold(LCID locale, const char16_t *src, int n, char16_t *dest, int capacity) {
  if (capacity < 1) return -1;
  int r = ::LCMapStringW(locale, kFoldFlags, reinterpret_cast<const wchar_t *>(src), n,
                         reinterpret_cast<wchar_t *>(dest), capacity);
  return r > 0 ? r : -1;
}

}  // namespace

int LCMapStringW(LCID locale, uint32_t flags, const char16_t *src, int src_length, char16_t *dest,
                 int dest_capacity) {
  if (flags != kFoldFlags || src == nullptr || dest == nullptr || src_length < 1 ||
      dest_capacity < 1 || Overlap(src, src_length, dest, dest_capacity))
    return 0;
  int i = 0, o = 0;
  while (i < src_length) {
    if (KeptWhole(src[i])) {
      if (o == dest_capacity) return 0;
      dest[o++] = src[i++];
      continue;
    }
    int run = i;
    while (run < src_length && !KeptWhole(src[run])) ++run;
    int r = SystemFold(locale, src + i, run - i, dest + o, dest_capacity - o);
    if (r < 0) return 0;
    o += r;
    i = run;
  }
  return o;
}

}  // namespace Tormel::Vorna::Core::Platform
