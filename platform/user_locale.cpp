#include "platform/user_locale.h"

#include <unicode/uloc.h>

#include <cstring>

namespace Tormel::Vorna::Core::Platform {

LCID LcidForLocaleName(const char *icu_locale_name) {
  if (icu_locale_name == nullptr) return kLocaleCustomUnspecified;
  LCID id = uloc_getLCID(icu_locale_name);
  return id != 0 ? id : kLocaleCustomUnspecified;
}

LCID GetUserDefaultLCID() {
  // LCMapUpper asks once per row; the name-to-identifier lookup is the
  // costly part, so it is redone only when the default locale changes.
  // Each thread keeps its own answer, so rows on many threads share
  // nothing here.
  thread_local char last_name[ULOC_FULLNAME_CAPACITY] = "";
  thread_local LCID last_id = 0;
  const char *name = uloc_getDefault();
  if (name == nullptr) return kLocaleCustomUnspecified;
  if (last_id != 0 && std::strcmp(name, last_name) == 0) return last_id;
  last_id = LcidForLocaleName(name);
  std::strncpy(last_name, name, sizeof last_name - 1);
  return last_id;
}

}  // namespace Tormel::Vorna::Core::Platform
