#include "platform/ftime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace Tormel::Vorna::Core::Platform {

namespace {

WallClock wall_clock = SystemWallTime;
std::mutex zone_state;

constexpr time_t kWeek = 7 * 86400;

// The zone's offset east of UTC at `t`, in seconds, and the local year.
bool LocalOffset(time_t t, long *east, int *year) {
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  *east = local.tm_gmtoff;
  if (year != nullptr) *year = local.tm_year;
  return true;
}

// The smallest offset the zone keeps in local year `year` (years since
// 1900), looked at a week apart: no zone's rules shift the clock for less.
long SmallestOffsetOfYear(int year, long east_now) {
  tm jan1{};
  jan1.tm_mday = 1;
  jan1.tm_year = year;
  time_t start = timegm(&jan1) - east_now;
  jan1.tm_year = year + 1;
  time_t end = timegm(&jan1) - east_now;
  long smallest = east_now, east = 0;
  for (time_t t = start; t < end; t += kWeek)
    if (LocalOffset(t, &east, nullptr) && east < smallest) smallest = east;
  if (LocalOffset(end - 1, &east, nullptr) && east < smallest) smallest = east;
  return smallest;
}

// What the year's smallest offset was found for: the zone (TZ as given,
// and the names and offset the C library made of it, which change with
// the system's zone when TZ is unset) and the year. Some fifty lookups a
// year are far dearer than these comparisons.
struct StandardCache {
  bool valid = false;
  bool tz_set = false;
  char tz[256] = {};
  char names[2][16] = {};
  long c_timezone = 0;
  int year = 0;
  long standard_east = 0;

  static bool Fits(const char *s, size_t size) { return s == nullptr || strlen(s) < size; }

  bool Matches(const char *tz_now, int year_now) const {
    return valid && year == year_now && tz_set == (tz_now != nullptr) &&
           (tz_now == nullptr || strcmp(tz, tz_now) == 0) &&
           strcmp(names[0], tzname[0] ? tzname[0] : "") == 0 &&
           strcmp(names[1], tzname[1] ? tzname[1] : "") == 0 && c_timezone == timezone;
  }

  void Store(const char *tz_now, int year_now, long standard) {
    valid = Fits(tz_now, sizeof tz) && Fits(tzname[0], sizeof names[0]) &&
            Fits(tzname[1], sizeof names[1]);
    if (!valid) return;
    tz_set = tz_now != nullptr;
    strcpy(tz, tz_now ? tz_now : "");
    strcpy(names[0], tzname[0] ? tzname[0] : "");
    strcpy(names[1], tzname[1] ? tzname[1] : "");
    c_timezone = timezone;
    year = year_now;
    standard_east = standard;
  }
};

StandardCache standard_cache;

}  // namespace

WallTime SystemWallTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec)};
}

void SetWallClock(WallClock clock) { wall_clock = clock != nullptr ? clock : SystemWallTime; }

int _ftime64_s(TimeB64 *tv) {
  if (tv == nullptr) return EINVAL;
  WallTime now = wall_clock();
  auto t = static_cast<time_t>(now.seconds);
  long east_now = 0, standard_east = 0;
  {
    // The C library's zone state is one per process: tzset() rewrites it
    // (and `timezone`) while another thread may be reading it, so the
    // calls here take turns; they also guard the cache.
    std::lock_guard<std::mutex> lock(zone_state);
    // tzset() re-reads TZ; localtime_r alone need not.
    tzset();
    int year = 0;
    if (LocalOffset(t, &east_now, &year)) {
      const char *tz = std::getenv("TZ");
      if (standard_cache.Matches(tz, year)) {
        standard_east = standard_cache.standard_east;
      } else {
        standard_east = SmallestOffsetOfYear(year, east_now);
        standard_cache.Store(tz, year, standard_east);
      }
      // Now may sit in a change too short for the weekly look to have seen.
      standard_east = std::min(standard_east, east_now);
    } else {
      // Beyond what the C library can convert: its standard offset, as is.
      east_now = standard_east = -timezone;
    }
  }
  tv->time = now.seconds;
  tv->millitm = static_cast<uint16_t>(now.nanoseconds / 1'000'000);
  tv->timezone = static_cast<int16_t>(-standard_east / 60);
  tv->dstflag = east_now > standard_east ? 1 : 0;
  return 0;
}

}  // namespace Tormel::Vorna::Core::Platform
