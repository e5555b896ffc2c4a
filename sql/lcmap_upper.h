// LCMapUpper(text): the text with case, width and kana folded, for sorting
// and grouping titles the way a reader sees them:
//
//   SELECT LCMapUpper('abc');               -- 'ABC'
//   SELECT LCMapUpper('ＡＢＣ１２３');      -- 'ABC123'
//   SELECT LCMapUpper('カタカナ');          -- 'かたかな'
//   SELECT title FROM tracks ORDER BY LCMapUpper(title);
//   -- ｶﾞｰﾙ, ガール and がーる all fold to がｰる and sort together
//
// The folding is the platform locale mapping with half-width, hiragana and
// upper case under the user's default locale (platform/locale_map.h has
// its tables and decisions). It works in UTF-16 in the machine's byte
// order, as the function is registered; the text ends at its first 0 unit.
// Unpaired surrogates and other units with nothing to fold come back as
// they are.
//
// The answer is never NULL and never an error. It is the empty text for
// the empty text, a wrong argument count, a missing value, a SQL NULL, a
// work buffer that cannot be had, and a mapping that fails (the folded form
// is never longer than the text, so with well-formed calls it does not).
//
// Texts up to a few hundred units are folded in a buffer on the stack;
// only longer ones take one heap buffer for the call.
#ifndef VORNA_SQL_LCMAP_UPPER_H_
#define VORNA_SQL_LCMAP_UPPER_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void LCMapUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_LCMAP_UPPER_H_
