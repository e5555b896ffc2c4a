// The user's default locale, as a locale identifier (LCID).
//
// The folding behind LCMapUpper asks for "the user's default locale" and
// hands it to the locale mapping. Here the user's locale is the process's
// default locale as ICU sees it: taken from the C library's locale and the
// environment (LC_ALL, LC_MESSAGES, LANG) at ICU's first use, and changed
// only by uloc_setDefault. It is reported as the numeric identifier of the
// same language and region:
//
//   LANG=ja_JP.UTF-8   ->  0x0411
//   LANG=de_DE.UTF-8   ->  0x0407
//   LANG=C             ->  0x007F  (the invariant locale)
//
// A locale that has no numeric identifier (a language ICU knows only by
// name) is reported as kLocaleCustomUnspecified, never as 0: 0 is not a
// locale. The folding itself does not depend on the value.
//
// On Windows GetUserDefaultLCID is the system's own, and there are no ICU
// names to translate.
#ifndef VORNA_PLATFORM_USER_LOCALE_H_
#define VORNA_PLATFORM_USER_LOCALE_H_

#include <cstdint>

namespace Tormel::Vorna::Core::Platform {

using LCID = uint32_t;

inline constexpr LCID kLocaleInvariant = 0x007F;
inline constexpr LCID kLocaleCustomUnspecified = 0x1000;

#ifndef _WIN32
// The identifier for an ICU locale name such as "ja_JP" or "de_DE@euro";
// kLocaleCustomUnspecified for a name with none.
LCID LcidForLocaleName(const char *icu_locale_name);
#endif

// The identifier of the process's default locale. Cheap after the first
// call while the default locale stays the same (one short string compare).
LCID GetUserDefaultLCID();

}  // namespace Tormel::Vorna::Core::Platform

#endif  // VORNA_PLATFORM_USER_LOCALE_H_
