// On Windows the user's default locale is the system's answer.
#include "platform/user_locale.h"

#include <windows.h>

namespace Tormel::Vorna::Core::Platform {

LCID GetUserDefaultLCID() { return ::GetUserDefaultLCID(); }

}  // namespace Tormel::Vorna::Core::Platform
