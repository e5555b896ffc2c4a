#include "platform/locale_map.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <functional>

namespace Tormel::Vorna::Core::Platform {

namespace {

constexpr uint32_t kFoldFlags = LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE;

// Half-width katakana U+FF66..U+FF9D as hiragana, in code order. U+FF70,
// the half-width prolonged sound mark, has no hiragana and is 0 here.
constexpr char16_t kHalfKanaToHiragana[] = {
    u'を', u'ぁ', u'ぃ', u'ぅ', u'ぇ', u'ぉ', u'ゃ', u'ゅ', u'ょ', u'っ',  // FF66..FF6F
    0,     u'あ', u'い', u'う', u'え', u'お', u'か', u'き', u'く', u'け',  // FF70..FF79
    u'こ', u'さ', u'し', u'す', u'せ', u'そ', u'た', u'ち', u'つ', u'て',  // FF7A..FF83
    u'と', u'な', u'に', u'ぬ', u'ね', u'の', u'は', u'ひ', u'ふ', u'へ',  // FF84..FF8D
    u'ほ', u'ま', u'み', u'む', u'め', u'も', u'や', u'ゆ', u'よ', u'ら',  // FF8E..FF97
    u'り', u'る', u'れ', u'ろ', u'わ', u'ん',                              // FF98..FF9D
};
static_assert(std::size(kHalfKanaToHiragana) == 0xFF9D - 0xFF66 + 1);

constexpr char16_t kHalfVoicedMark = 0xFF9E;
constexpr char16_t kHalfSemiVoicedMark = 0xFF9F;

// Signs U+FFE0..U+FFE6 and their narrow forms.
constexpr char16_t kFullWidthSigns[] = {0x00A2, 0x00A3, 0x00AC, 0x00AF, 0x00A6, 0x00A5, 0x20A9};

// The hiragana a half-width mark composes with `h` into, or 0. Voiced forms
// sit one code point after their base (か -> が), semi-voiced two (は -> ぱ);
// う -> ゔ is the one outside that pattern.
char16_t Compose(char16_t h, char16_t mark) {
  bool ha_row = h >= u'は' && h <= u'ぽ' && (h - u'は') % 3 == 0;
  if (mark == kHalfSemiVoicedMark) return ha_row ? static_cast<char16_t>(h + 2) : 0;
  if (ha_row) return static_cast<char16_t>(h + 1);
  if (h >= u'か' && h <= u'ぢ' && (h - u'か') % 2 == 0) return static_cast<char16_t>(h + 1);
  if (h == u'つ' || h == u'て' || h == u'と') return static_cast<char16_t>(h + 1);
  if (h == u'う') return u'ゔ';
  return 0;
}

// CJK symbols, hiragana and katakana, U+3000..U+30FF. None of them has a
// case.
char16_t FoldKanaBlock(char16_t u) {
  if (u >= 0x30A1 && u <= 0x30F6) return static_cast<char16_t>(u - 0x60);
  switch (u) {
    case 0x3000: return u' ';
    case 0x3001: return 0xFF64;  // 、
    case 0x3002: return 0xFF61;  // 。
    case 0x300C: return 0xFF62;  // 「
    case 0x300D: return 0xFF63;  // 」
    case 0x309B: return 0xFF9E;  // ゛
    case 0x309C: return 0xFF9F;  // ゜
    case 0x30FB: return 0xFF65;  // ・
    case 0x30FC: return 0xFF70;  // ー
    case 0x30FD: return 0x309D;  // ヽ
    case 0x30FE: return 0x309E;  // ヾ
    default: return u;
  }
}

// One BMP unit that is not ASCII, not a surrogate and not a half-width
// katakana letter.
char16_t FoldBmp(char16_t u) {
  if (u >= 0x3000 && u <= 0x30FF) return FoldKanaBlock(u);
  if (u >= 0xFF01 && u <= 0xFF5E) {
    auto a = static_cast<char16_t>(u - 0xFEE0);
    return a >= u'a' && a <= u'z' ? static_cast<char16_t>(a - 0x20) : a;
  }
  if (u >= 0xFFE0 && u <= 0xFFE6) return kFullWidthSigns[u - 0xFFE0];
  // Simple case mapping never leaves the BMP.
  return static_cast<char16_t>(u_toupper(u));
}

bool Overlap(const char16_t *a, int a_len, const char16_t *b, int b_len) {
  std::less<const char16_t *> before;
  return before(a, b + b_len) && before(b, a + a_len);
}

int Fold(const char16_t *src, int n, char16_t *dest, int capacity) {
  int i = 0, o = 0;
  while (i < n) {
    char16_t u = src[i];
    if (u < 0x80) {
      if (o == capacity) return 0;
      dest[o++] = u >= u'a' && u <= u'z' ? static_cast<char16_t>(u - 0x20) : u;
      ++i;
      continue;
    }
    if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL(src[i + 1])) {
      UChar32 c = u_toupper(U16_GET_SUPPLEMENTARY(u, src[i + 1]));
      i += 2;
      if (o + U16_LENGTH(c) > capacity) return 0;
      U16_APPEND_UNSAFE(dest, o, c);
      continue;
    }
    char16_t out = u;
    ++i;
    if (u >= 0xFF66 && u <= 0xFF9D && u != 0xFF70) {
      out = kHalfKanaToHiragana[u - 0xFF66];
      if (i < n && (src[i] == kHalfVoicedMark || src[i] == kHalfSemiVoicedMark)) {
        if (char16_t composed = Compose(out, src[i])) {
          out = composed;
          ++i;
        }
      }
    } else if (!U16_IS_SURROGATE(u)) {
      out = FoldBmp(u);
    }
    if (o == capacity) return 0;
    dest[o++] = out;
  }
  return o;
}

}  // namespace

int LCMapStringW(LCID, uint32_t flags, const char16_t *src, int src_length, char16_t *dest,
                 int dest_capacity) {
  if (flags != kFoldFlags || src == nullptr || dest == nullptr || src_length < 1 ||
      dest_capacity < 1 || Overlap(src, src_length, dest, dest_capacity))
    return 0;
  return Fold(src, src_length, dest, dest_capacity);
}

}  // namespace Tormel::Vorna::Core::Platform
