// LCMapUpper(text): the text with case, width and kana folded, for sorting
// and grouping titles the way a reader sees them:
//
//   SELECT LCMapUpper('abc');               -- 'ABC'
//   SELECT LCMapUpper('ＡＢＣ１２３');      -- 'ABC123'
//   SELECT LCMapUpper('カタカナ');          -- 'かたかな'
//   SELECT LCMapUpper('ガール');            -- 'がｰる', as does 'がーる'
//   SELECT LCMapUpper('ｶﾞｰﾙ');              -- 'ｶﾞｰﾙ': half-width kana stay
//   SELECT title FROM tracks ORDER BY LCMapUpper(title);
//
// The folding is the platform locale mapping with half-width, hiragana and
// upper case under the user's default locale (platform/locale_map.h has
// its tables). Each character folds on its own. The text ends at its first
// 0 unit. Unpaired surrogates, U+FEFF (also leading) and U+FFFE/U+FFFF, and
// other units with nothing to fold come back as they are.
//
// One answer is ours rather than the mapping's: ヷヸヹヺ (U+30F7..U+30FA)
// stay as they are. The mapping spells each as two units (ﾜﾞ), which the
// length rule below cannot hold, and would answer the empty text for every
// title holding one.
//
// The answer is never NULL and never an error. It is the empty text for
// the empty text, a wrong argument count, a missing value, a SQL NULL, a
// work buffer that cannot be had, and a mapping that fails: the folded
// form may take no more units than the text (it never does, given the
// decision above).
//
// The function is registered twice, and SQLite calls the one that matches
// the database's encoding, so the text reaches it as stored. LCMapUpper
// takes and answers UTF-16 in the machine's byte order. LCMapUpperUtf8
// reads and answers UTF-8 itself and folds the same UTF-16 in between:
// SQLite's own UTF-8 to UTF-16 conversion turns U+FFFE and U+FFFF into
// U+FFFD. Ill-formed UTF-8 reads as U+FFFD.
//
// Texts up to a few hundred units are folded in buffers on the stack;
// only longer ones take heap buffers for the call.
#ifndef VORNA_SQL_LCMAP_UPPER_H_
#define VORNA_SQL_LCMAP_UPPER_H_

#include "sql/sqlite_api.h"

namespace Tormel::Vorna::Core {

void LCMapUpper(sqlite3_context *ctx, int argc, sqlite3_value **argv);
void LCMapUpperUtf8(sqlite3_context *ctx, int argc, sqlite3_value **argv);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_LCMAP_UPPER_H_
