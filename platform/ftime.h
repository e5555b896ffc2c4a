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
// every call so a changed TZ takes effect at once.
//
// Standard time is the zone's winter offset, and daylight saving time only
// ever moves the clock forward of it: `timezone` is the smallest offset the
// zone keeps in the local calendar year of `time`, whatever the season, and
// `dstflag` is set while the clock is ahead of that. The zone data's own
// word for which offset is standard is not taken: Europe/Dublin, whose data
// call Irish summer time standard and winter a negative shift, is UTC+0
// standard with daylight saving time in summer, as Europe/London is. A zone
// with more than two offsets in a year, or more than two changes, is read
// the same way: Africa/Casablanca (UTC+1, back to UTC+0 around Ramadan) is
// UTC+0 standard, so its clock counts as daylight saving time outside
// Ramadan. A zone that moves its clock for good in the middle of a year has
// the smaller of the two offsets as standard until the year ends.
//
// The smallest offset takes some fifty conversions to find, once per zone
// and year: it is kept for later calls while TZ, the C library's names for
// the zone and its own standard offset stay the same.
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
