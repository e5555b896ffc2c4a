// UTF-8 to UTF-16 and back for LCMapUpper's UTF-8 twin, without ICU, so
// the Windows build (which has none) converts exactly as the Linux one.
//
//   char16_t units[bytes];            // never more units than bytes
//   int32_t n = Utf8ToUtf16(text, bytes, units);
//   char out[3 * n];                  // never more than three bytes a unit
//   int32_t m = Utf16ToUtf8(units, n, out);
//
// Ill-formed UTF-8 reads as U+FFFD, one for each maximal subpart (the
// longest start of a well-formed sequence, or else one byte): so C0 80 is
// two U+FFFD, E3 81 followed by 'a' one U+FFFD and the 'a', and ED A0 80
// (a surrogate written in UTF-8) three. U+FFFE and U+FFFF convert as any
// other character. An unpaired surrogate writes U+FFFD; text read from
// UTF-8 holds none.
#ifndef VORNA_SQL_UTF8_H_
#define VORNA_SQL_UTF8_H_

#include <cstdint>

namespace Tormel::Vorna::Core {

// Converts `bytes` bytes of `in`; returns the units written to `out`,
// which has room for `bytes` units.
int32_t Utf8ToUtf16(const char *in, int32_t bytes, char16_t *out);

// Converts `units` units of `in`; returns the bytes written to `out`,
// which has room for 3 * `units` bytes.
int32_t Utf16ToUtf8(const char16_t *in, int32_t units, char *out);

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_UTF8_H_
