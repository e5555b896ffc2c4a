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
// Each character is folded three ways at once (the three commute):
//
//   case   simple, one-to-one, locale-independent upper case (ICU's
//          u_toupper): a -> A, é -> É, ω -> Ω, ı -> I; ß, ŉ and ﬁ stay,
//          since their full upper case is longer. No Turkish or Lithuanian
//          rules under any locale.
//   width  full-width ASCII forms U+FF01..U+FF5E and U+3000 become ASCII,
//          U+FFE0..U+FFE6 their narrow signs (¢ £ ¬ ¯ ¦ ¥ ₩); CJK
//          punctuation and kana signs with a half-width form narrow to it
//          (、。「」・ー゛゜ -> ､｡｢｣･ｰﾞﾟ). Half-width forms stay.
//   kana   katakana becomes hiragana (カ -> か, ヽヾ -> ゝゞ), full-width
//          and half-width alike (ｶ -> か); a half-width letter followed by
//          a half-width voiced or semi-voiced mark becomes the one composed
//          hiragana (ｶﾞ -> が, ﾊﾟ -> ぱ, ｳﾞ -> ゔ), so the output may be
//          shorter than the input. So ガール, ｶﾞｰﾙ and がーる all fold to
//          がｰる.
//
// Decisions where the kana have no hiragana counterpart: ヷヸヹヺ
// (U+30F7..U+30FA) stay whole (their half-width spelling, ﾜﾞ, would be
// longer); a half-width mark that composes with nothing (ﾜﾞ, ｱﾟ, a mark
// alone) stays the half-width mark; ー and ・ have no hiragana and only
// narrow.
//
// Supplementary characters are folded as code points (𐐨 -> 𐐀); an unpaired
// surrogate, or any other unit with nothing to fold, passes through.
// Folding a folded text changes nothing.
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
// On Windows the folding is the system's LCMapStringW, behind the same
// refusals and the same decision on ヷヸヹヺ (platform/locale_map_windows.cpp);
// its tables, not the ones described here, decide the rest.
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
