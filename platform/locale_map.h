// The locale mapping service behind LCMapUpper: one call that folds a
// UTF-16 text for sorting and grouping, written for the one combination of
// mapping flags the helper uses.
//
//   char16_t out[n];
//   int r = LCMapStringW(GetUserDefaultLCID(),
//                        LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE,
//                        src, n, out, n);
//   // r units of `out` hold the folded text; r == 0 means failure
//
// Each unit, or surrogate pair, is folded three ways at once (the three
// commute); no mapping looks at its neighbours:
//
//   case   default (non-linguistic) upper case: simple, one-to-one and the
//          same under every locale, and only for a character whose upper
//          case lowers back to it: a -> A, é -> É, ω -> Ω, ǆ -> Ǆ. So µ, ı,
//          ſ, ς, the title-case digraphs (ǅ), the Greek symbol forms
//          (ϐ ϑ ϕ ϖ ϰ ϱ ϵ) and the like stay; ß, ŉ and ﬁ stay, since their
//          full upper case is longer. No Turkish or Lithuanian rules.
//   width  full-width ASCII forms U+FF01..U+FF5E and U+3000 become ASCII,
//          but for ＼ (U+FF3C), which stays; ｟｠ become ⦅⦆, U+FFE0..U+FFE6
//          their narrow signs (¢ £ ¬ ¯ ¦ ¥ ₩). Whatever has a form in the
//          half-width block narrows to it: CJK punctuation and kana signs
//          (、。「」・ー゛゜ and the combining marks U+3099 U+309A ->
//          ､｡｢｣･ｰﾞﾟ), the arrows ←↑→↓, │ ■ ○, and the Hangul compatibility
//          jamo U+3131..U+3164. The quotation marks ‘ ’ “ ” become ' and ".
//          Half-width forms stay.
//   kana   full-width katakana becomes hiragana (カ -> か, ヽヾ -> ゝゞ).
//          Half-width katakana stays half-width katakana, its voiced marks
//          included: ｶﾞｰﾙ folds to itself, while ガール and がーる both fold
//          to がｰる. ヷヸヹヺ (U+30F7..U+30FA), which have no hiragana, fold
//          to two units each, a letter and the half-width voiced mark
//          (ヷ -> ﾜﾞ); every other unit folds to one.
//
// Supplementary characters are folded as code points (𐐨 -> 𐐀); an unpaired
// surrogate, U+FEFF, U+FFFE, U+FFFF, or any other unit with nothing to fold
// passes through. Folding a folded text changes nothing, except where ヸ
// and ヹ left their full-width ヰ and ヱ (ヸ -> ヰﾞ -> ゐﾞ).
//
// A folded form longer than `dest_capacity` units fails the whole call:
// it answers 0, and what it wrote to `dest` is not a result. The call also
// fails (answers 0, destination untouched) for any other flag combination,
// a null source or destination, a source length or capacity below 1 (the
// empty text has nothing to write), and a destination that overlaps the
// source. Unlike the platform call it stands in for, a negative source
// length does not mean "up to the 0 unit" and a zero capacity does not ask
// for the size. The locale is accepted whatever it is: the requested
// foldings do not depend on it.
//
// On Windows the folding is the system's LCMapStringW behind the same
// refusals (platform/locale_map_windows.cpp): its tables, not the ones
// described here, decide the rest.
#ifndef VORNA_PLATFORM_LOCALE_MAP_H_
#define VORNA_PLATFORM_LOCALE_MAP_H_

#include <cstdint>

#include "platform/user_locale.h"

namespace Tormel::Vorna::Core::Platform {

inline constexpr uint32_t LCMAP_UPPERCASE = 0x00000200;
inline constexpr uint32_t LCMAP_HIRAGANA = 0x00100000;
inline constexpr uint32_t LCMAP_HALFWIDTH = 0x00400000;

// Folds `src_length` units of `src` into `dest`; returns the number of
// units written, or 0 on failure.
int LCMapStringW(LCID locale, uint32_t flags, const char16_t *src, int src_length, char16_t *dest,
                 int dest_capacity);

}  // namespace Tormel::Vorna::Core::Platform

#endif  // VORNA_PLATFORM_LOCALE_MAP_H_
