// On Windows the time of day is the C runtime's own _ftime64_s (msvcrt),
// which reads TZ when it is set and the system's zone otherwise.
#include "platform/ftime.h"

#include <sys/timeb.h>

#include <cerrno>

// msvcrt exports it; mingw-w64's headers declare only _ftime64.
extern "C" __declspec(dllimport) errno_t __cdecl _ftime64_s(struct __timeb64 *time_ptr);

namespace Tormel::Vorna::Core::Platform {

int _ftime64_s(TimeB64 *tv) {
  if (tv == nullptr) return EINVAL;
  struct __timeb64 now {};
  if (errno_t e = ::_ftime64_s(&now); e != 0) return e;
  tv->time = now.time;
  tv->millitm = now.millitm;
  tv->timezone = now.timezone;
  tv->dstflag = now.dstflag;
  return 0;
}

}  // namespace Tormel::Vorna::Core::Platform
