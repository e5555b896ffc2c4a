// SQL functions the comparison registers itself, as peers and floors:
//
//   one(x)         always 1: the floor cost of calling any user function
//   icu_fold(x)    upper case, full-width to half-width and katakana to
//                  hiragana through one icu::Transliterator (UTF-16)
//   utf16_copy(x)  its UTF-16 argument back: the floor of a UTF-16 function
//
// icu_fold is the route a developer without our library would take for
// LCMapUpper's folding; it answers NULL for NULL.
#ifndef VORNA_BENCH_COMPARE_HARNESS_FUNCTIONS_H_
#define VORNA_BENCH_COMPARE_HARNESS_FUNCTIONS_H_

#include <sqlite3.h>

namespace vorna_compare {

// Registers the three functions on `db`; false when ICU cannot build the
// transliterator (icu_fold is then missing and its column says so).
bool RegisterHarnessFunctions(sqlite3 *db);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_HARNESS_FUNCTIONS_H_
