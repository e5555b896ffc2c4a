#include "platform/ftime.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace Tormel::Vorna::Core::Platform {

namespace {

WallClock wall_clock = SystemWallTime;
std::mutex zone_state;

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
  tm local{};
  bool dst;
  long west;
  {
    // The C library's zone state is one per process: tzset() rewrites it
    // (and `timezone`) while another thread may be reading it, so the
    // calls here take turns.
    std::lock_guard<std::mutex> lock(zone_state);
    // tzset() re-reads TZ; localtime_r alone need not. Afterwards the C
    // library's `timezone` holds the standard offset, in seconds west.
    tzset();
    dst = localtime_r(&t, &local) != nullptr && local.tm_isdst > 0;
    west = timezone;
  }
  tv->time = now.seconds;
  tv->millitm = static_cast<uint16_t>(now.nanoseconds / 1'000'000);
  tv->timezone = static_cast<int16_t>(west / 60);
  tv->dstflag = dst ? 1 : 0;
  return 0;
}

}  // namespace Tormel::Vorna::Core::Platform
