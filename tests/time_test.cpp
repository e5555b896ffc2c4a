// current_timestamp64 and the time-of-day layer under several zones, with
// a fixed clock.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/ftime.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

using Tormel::Vorna::Core::Platform::_ftime64_s;
using Tormel::Vorna::Core::Platform::SetWallClock;
using Tormel::Vorna::Core::Platform::TimeB64;
using Tormel::Vorna::Core::Platform::WallTime;

// Sets TZ for the test's scope and puts the old value back after.
class ScopedTz {
 public:
  explicit ScopedTz(const char *zone) {
    if (const char *old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTz() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

WallTime fixed_now;
WallTime FixedClock() { return fixed_now; }

class TimeTest : public SqliteTest {
 protected:
  void TearDown() override {
    SetWallClock(nullptr);
    SqliteTest::TearDown();
  }
};

constexpr int64_t kJan15 = 1736942400;  // 2025-01-15 12:00:00 UTC
constexpr int64_t kJul15 = 1752580800;  // 2025-07-15 12:00:00 UTC
constexpr int64_t kMar15 = 1742040000;  // 2025-03-15 12:00:00 UTC, in Ramadan
constexpr int64_t kDec23 = 1798027200;  // 2026-12-23 12:00:00 UTC
constexpr int64_t kJul15In1970 = 16891200;  // 1970-07-15 12:00:00 UTC

TEST_F(TimeTest, LocalStandardTimeUnderZones) {
  struct Case {
    const char *zone;
    WallTime now;
    int64_t shift;  // local standard minus UTC, seconds
    int dst;
  };
  const Case cases[] = {
      {"Asia/Tokyo", {kJan15, 0}, 9 * 3600, 0},
      {"America/New_York", {kJan15, 0}, -5 * 3600, 0},
      {"America/New_York", {kJul15, 0}, -5 * 3600, 1},  // one hour behind the wall clock
      {"EST5EDT", {kJul15, 0}, -5 * 3600, 1},
      {"Australia/Sydney", {kJan15, 0}, 10 * 3600, 1},  // southern summer
      {"Australia/Lord_Howe", {kJan15, 0}, 10 * 3600 + 1800, 1},
      {"Asia/Kolkata", {kJul15, 0}, 5 * 3600 + 1800, 0},
      // Standard is the winter offset, also where the zone data call
      // winter the daylight time.
      {"Europe/London", {kJan15, 0}, 0, 0},
      {"Europe/London", {kJul15, 0}, 0, 1},
      {"Europe/Dublin", {kJan15, 0}, 0, 0},
      {"Europe/Dublin", {kJul15, 0}, 0, 1},
      {"Europe/Dublin", {kDec23, 0}, 0, 0},
      {"Africa/Casablanca", {kJul15, 0}, 0, 1},     // UTC+1 outside Ramadan
      {"Africa/Casablanca", {kMar15, 0}, 0, 0},     // UTC+0 in it
      {"Europe/London", {kJul15In1970, 0}, 3600, 0},  // UTC+1 all year, 1968-1971
      {"UTC", {kJul15, 999'999'999}, 0, 0},  // never rounds up
      {"UTC", {-86400, 500'000'000}, 0, 0},  // before 1970
  };
  SetWallClock(FixedClock);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.now.seconds));
    ScopedTz tz(c.zone);
    fixed_now = c.now;
    TimeB64 tv{};
    ASSERT_EQ(_ftime64_s(&tv), 0);
    EXPECT_EQ(tv.time, c.now.seconds);
    EXPECT_EQ(tv.millitm, c.now.nanoseconds / 1'000'000);
    EXPECT_EQ(tv.timezone, -c.shift / 60);
    EXPECT_EQ(tv.dstflag != 0, c.dst != 0);
    EXPECT_EQ(Int("SELECT current_timestamp64()"), c.now.seconds + c.shift);
  }
}

TEST_F(TimeTest, FollowsTheSystemClockInWholeSeconds) {
  ScopedTz tz("Asia/Tokyo");
  EXPECT_EQ(QueryText(db_, "SELECT typeof(current_timestamp64())"), "integer");
  std::optional<long long> diff =
      Int("SELECT current_timestamp64() - CAST(strftime('%s', 'now') AS INTEGER)");
  ASSERT_TRUE(diff);
  EXPECT_GE(*diff, 9 * 3600 - 1);
  EXPECT_LE(*diff, 9 * 3600 + 1);

  std::string error;
  EXPECT_FALSE(Int("SELECT current_timestamp64(1)", &error));
  EXPECT_NE(error.find("wrong number of arguments"), std::string::npos) << error;
}

TEST_F(TimeTest, NullRecordIsRejected) { EXPECT_EQ(_ftime64_s(nullptr), EINVAL); }

}  // namespace
}  // namespace vorna_test
