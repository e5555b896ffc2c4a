// The platform layer under LCMapUpper and current_timestamp64, one table
// for both builds: on Linux it checks the stand-ins, on Windows the
// system's own LCMapStringW and _ftime64_s behind the same headers. A case
// belongs here when both must answer it alike.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/ftime.h"
#include "platform/locale_map.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

namespace Platform = Tormel::Vorna::Core::Platform;

constexpr uint32_t kFoldFlags =
    Platform::LCMAP_HALFWIDTH | Platform::LCMAP_HIRAGANA | Platform::LCMAP_UPPERCASE;

// The fold of `in` with room for `capacity` units (its own length when
// negative); nullopt when the call fails.
std::optional<std::u16string> Fold(const std::u16string &in, int capacity = -1,
                                   uint32_t flags = kFoldFlags) {
  std::u16string out(in.size() + 8, u'\0');
  int cap = capacity < 0 ? static_cast<int>(in.size()) : capacity;
  int r = Platform::LCMapStringW(Platform::GetUserDefaultLCID(), flags, in.data(),
                                 static_cast<int>(in.size()), out.data(), cap);
  if (r == 0) return std::nullopt;
  out.resize(static_cast<size_t>(r));
  return out;
}

TEST(PlatformServices, FoldsCaseWidthAndKana) {
  struct Case {
    std::u16string in, expected;
  };
  const Case cases[] = {
      {u"abc xyz", u"ABC XYZ"},
      {u"ＡＢＣ１２３ｘ！", u"ABC123X!"},
      {u"\u3000", u" "},
      {u"カタカナ", u"かたかな"},
      {u"ガール", u"が\uFF70る"},
      {u"がーる", u"が\uFF70る"},
      {u"、。「」・", u"､｡｢｣･"},
      {u"ヽヾ", u"ゝゞ"},
      {u"éωяǆ", u"ÉΩЯǄ"},
      {u"ßŉﬁ", u"ßŉﬁ"},                // no expansion
      {u"\U00010428", u"\U00010400"},  // a pair folds as one code point
      {u"x\xD800y\xDC00", u"X\xD800Y\xDC00"},
      {u"ＡＢＣ|ガール", u"ABC|が\uFF70る"},
  };
  for (const Case &c : cases) {
    std::optional<std::u16string> got = Fold(c.in);
    ASSERT_TRUE(got) << testing::PrintToString(c.in);
    EXPECT_EQ(*got, c.expected) << testing::PrintToString(c.in);
    EXPECT_EQ(Fold(c.expected), c.expected) << "not idempotent";
  }
}

// The one fold that needs more units than it was given: ヷヸヹヺ have no
// hiragana and become a letter and the half-width voiced mark, so at the
// text's own length the call fails (LCMapUpper keeps them whole instead).
TEST(PlatformServices, WidensTheVoicedWaRowToTwoUnits) {
  EXPECT_EQ(Fold(u"ヷヸヹヺ"), std::nullopt);
  EXPECT_EQ(Fold(u"aヷヸヹヺカ", 10), u"Aﾜﾞヰﾞヱﾞｦﾞか");
}

TEST(PlatformServices, RefusesWhatItCannotFold) {
  EXPECT_EQ(Fold(u"abc", 2), std::nullopt);  // does not fit
  EXPECT_EQ(Fold(u"abc", 0), std::nullopt);
  EXPECT_EQ(Fold(u"ヷa", 1), std::nullopt);
  EXPECT_EQ(Fold(u""), std::nullopt);  // nothing to write
  EXPECT_EQ(Fold(u"abc", -1, Platform::LCMAP_UPPERCASE), std::nullopt);
  char16_t text[4] = u"abc";
  EXPECT_EQ(Platform::LCMapStringW(Platform::GetUserDefaultLCID(), kFoldFlags, text, 3, text, 3),
            0);  // in place
  EXPECT_EQ(Fold(u"abc", 3), u"ABC");
}

// Sets TZ, in the form both C runtimes read, for the test's scope.
class ScopedTz {
 public:
  explicit ScopedTz(const char *zone) {
    if (const char *old = std::getenv("TZ")) saved_ = old;
    Set(zone);
  }
  ~ScopedTz() { Set(saved_ ? saved_->c_str() : nullptr); }

 private:
  static void Set(const char *zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }
  std::optional<std::string> saved_;
};

TEST(PlatformServices, LocalStandardTimeUnderZones) {
  struct Case {
    const char *zone;
    int timezone;  // minutes west of UTC
  };
  const Case cases[] = {
      {"JST-9", -540}, {"EST5EDT", 300}, {"GMT0", 0}, {"IST-5:30", -330}, {"NST3:30NDT", 210},
  };
  sqlite3 *db = OpenMemory();
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTz tz(c.zone);
    Platform::TimeB64 tv{};
    int64_t before = std::time(nullptr);
    ASSERT_EQ(Platform::_ftime64_s(&tv), 0);
    EXPECT_GE(tv.time, before);
    EXPECT_LE(tv.time, before + 1);
    EXPECT_LT(tv.millitm, 1000);
    EXPECT_EQ(tv.timezone, c.timezone);
    std::optional<long long> shift =
        QueryInt(db, "SELECT current_timestamp64() - CAST(strftime('%s', 'now') AS INTEGER)");
    ASSERT_TRUE(shift);
    EXPECT_NEAR(static_cast<double>(*shift), -60.0 * c.timezone, 1.0);
  }
  sqlite3_close(db);
  EXPECT_EQ(Platform::_ftime64_s(nullptr), EINVAL);
}

}  // namespace
}  // namespace vorna_test
