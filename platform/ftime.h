// The C runtime's time-of-day call behind current_timestamp64: the current
// time with its milliseconds, the local zone's standard offset and whether
// daylight saving time is in effect.
//
//   TimeB64 tv;
//   _ftime64_s(&tv);
//   int64_t local_standard = tv.time - tv.timezone * 60;
//
// The zone is the C library's: TZ when it is set (a zone name such as
// "Asia/Tokyo" or a rule such as "EST5EDT"), else the system's, re-read on
// every call so a changed TZ takes effect at once. `timezone` is the zone's
// standard offset in its current rules, whatever the season, so it does
// not move when daylight saving time starts; `dstflag` tells whether it is
// in effect at `time`. (Standard is what the zone data calls standard: a
// zone whose data marks its winter time as the daylight one, such as
// Europe/Dublin, reports its summer offset.)
//
// The clock is the system's wall clock unless a test installs its own with
// SetWallClock.
//
// On Windows the call is the C runtime's own _ftime64_s (msvcrt): TZ in
// the C runtime's form ("JST-9", "EST5EDT") when it is set, else the
// system's zone; its clock cannot be replaced, so SetWallClock and
// SystemWallTime exist only elsewhere.
#ifndef VORNA_PLATFORM_FTIME_H_
#define VORNA_PLATFORM_FTIME_H_

#include <cstdint>

namespace Tormel::Vorna::Core::Platform {

struct TimeB64 {
  int64_t time;      // seconds since 1970-01-01 00:00:00 UTC
  uint16_t millitm;  // milliseconds within that second
  int16_t timezone;  // minutes west of UTC of local standard time
  int16_t dstflag;   // non-zero while daylight saving time is in effect
};

#ifndef _WIN32
// A point on the wall clock: seconds since 1970 (UTC) and the nanoseconds
// within that second, 0..999,999,999 (also before 1970).
struct WallTime {
  int64_t seconds;
  int32_t nanoseconds;
};

using WallClock = WallTime (*)();

// The system's wall clock.
WallTime SystemWallTime();

// Makes _ftime64_s read `clock` from now on; nullptr restores the system's.
void SetWallClock(WallClock clock);
#endif

// Fills `*tv` from the clock and the zone. Returns 0, or EINVAL for a null
// `tv`.
int _ftime64_s(TimeB64 *tv);

}  // namespace Tormel::Vorna::Core::Platform

#endif  // VORNA_PLATFORM_FTIME_H_
