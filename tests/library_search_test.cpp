// `vorna search` over a scanned library finds what a person means: one
// normal form (NFC) whatever form the tag came in, romaji and kana across
// half-width and full-width katakana and hiragana, case and width folded,
// accents kept, and every value of a multi-valued artist.
#include <set>
#include <string>
#include <vector>

#include "scan_fixture.h"

namespace vorna_test {
namespace {

using LibrarySearch = ScanFixture;

TEST_F(LibrarySearch, QueriesFindTitlesInAnyFormAndAnyArtistValue) {
  const std::vector<std::string> titles = {
      "ｶｾﾞﾉｳﾀ", "カゼ", "風の歌", "Café Noir", "Cafe\u0301 Blanc", "ＬＯＶＥ", "love song", "Duet"};
  for (size_t i = 0; i < titles.size(); ++i)
    Make(std::to_string(i) + ".flac", kFlac,
         {titles[i], titles[i] == "Duet" ? "Beyoncé Knowlès\nGuest Ëxtra" : "", "", "", 0, ""});
  ASSERT_EQ(Scan().code, 0);

  struct Case {
    std::string query;
    std::set<std::string> found;  // titles as stored: NFC
  } cases[] = {
      {"kaze", {"ｶｾﾞﾉｳﾀ", "カゼ", "風の歌"}},
      {"ｶｾﾞ", {"ｶｾﾞﾉｳﾀ", "カゼ", "風の歌"}},
      {"かぜ", {"ｶｾﾞﾉｳﾀ", "カゼ", "風の歌"}},
      {"Café", {"Café Noir", "Café Blanc"}},
      {"Cafe\u0301", {"Café Noir", "Café Blanc"}},
      {"CAFÉ", {"Café Noir", "Café Blanc"}},
      {"cafe", {}},  // accents count
      {"love", {"ＬＯＶＥ", "love song"}},
      {"ＬＯＶＥ", {"ＬＯＶＥ", "love song"}},
      {"guest", {"Duet"}},
      {"Knowlès", {"Duet"}},
      {"--regexp '/^Guest Ëxtra$/'", {"Duet"}},  // one value, not the joined text
  };
  const std::vector<std::string> stored = {"ｶｾﾞﾉｳﾀ", "カゼ", "風の歌", "Café Noir", "Café Blanc",
                                           "ＬＯＶＥ", "love song", "Duet"};
  for (const Case &c : cases) {
    const std::string args =
        c.query.rfind("--", 0) == 0 ? c.query : "'" + c.query + "'";
    const CliOutcome r = RunVorna("search " + args + " " + db_);
    EXPECT_EQ(r.code, c.found.empty() ? 1 : 0) << c.query << ": " << r.err;
    auto listed = [&](const std::string &t) {  // a row of the table starts with t
      return r.out.find("\n" + t + " ") != std::string::npos ||
             r.out.find("\n" + t + "\n") != std::string::npos;
    };
    for (const std::string &t : stored)
      EXPECT_EQ(listed(t), c.found.count(t) == 1)
          << c.query << " / " << t << ":\n" << r.out;
  }
  EXPECT_EQ(Query("SELECT title, artist FROM tracks WHERE title = 'Duet'"),
            "Duet|Beyoncé Knowlès; Guest Ëxtra;");
  EXPECT_EQ(Query("SELECT count(*) FROM tracks WHERE title = 'Cafe\u0301 Blanc'"), "0;");
}

}  // namespace
}  // namespace vorna_test
