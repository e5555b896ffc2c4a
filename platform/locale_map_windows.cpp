// On Windows LCMapStringW is the system's own: this layer only keeps the
// stand-in's refusals around it, so both builds fail the same calls. What
// the system answers, ヷヸヹヺ's two units included, is passed on as it is.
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

bool Overlap(const char16_t *a, int a_len, const char16_t *b, int b_len) {
  std::less<const char16_t *> before;
  return before(a, b + b_len) && before(b, a + a_len);
}

}  // namespace

int LCMapStringW(LCID locale, uint32_t flags, const char16_t *src, int src_length, char16_t *dest,
                 int dest_capacity) {
  if (flags != kFoldFlags || src == nullptr || dest == nullptr || src_length < 1 ||
      dest_capacity < 1 || Overlap(src, src_length, dest, dest_capacity))
    return 0;
  return ::LCMapStringW(locale, kFoldFlags, reinterpret_cast<const wchar_t *>(src), src_length,
                        reinterpret_cast<wchar_t *>(dest), dest_capacity);
}

}  // namespace Tormel::Vorna::Core::Platform
