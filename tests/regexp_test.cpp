// regexp(pattern, text): slash forms, flags, anchors and NULLs.
#include "sql/pattern_cache.h"
#include "sql/regexp.h"

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

using Tormel::Vorna::Core::regex_cache;

struct Case {
  const char *pattern;  // SQL expression
  const char *text;     // SQL expression
  int expected;
  bool cached;          // whether the pattern ends up in regex_cache
};

constexpr Case kCases[] = {
    // Only slash forms are patterns.
    {"'b'", "'abc'", 0, false},
    {"''", "'abc'", 0, false},
    {"'/'", "'abc'", 0, false},
    {"'/i'", "'abc'", 0, false},
    {"'/abc/I'", "'abc'", 0, false},
    {"'/abc/m'", "'abc'", 0, false},
    {"'/abc/gi'", "'abc'", 0, false},
    {"'abc/'", "'abc/'", 0, false},
    // Case sensitivity and the trailing i.
    {"'/abc/'", "'xABCx'", 0, true},
    {"'/abc/i'", "'xABCx'", 1, true},
    {"'/ä/i'", "'Ä'", 1, true},
    {"'/ä/'", "'Ä'", 0, true},
    {"'/a/i/'", "'a/i'", 1, true},  // trailing slash wins: body 'a/i'
    {"'/a/i/'", "'A/I'", 0, true},
    {"'/a/b/'", "'xa/by'", 1, true},  // slashes in the body are literal
    {"'/a\\/b/'", "'a/b'", 1, true},
    // The empty body matches everything.
    {"'//'", "'anything'", 1, true},
    {"'//'", "''", 1, true},
    {"'//'", "NULL", 1, true},
    {"'//i'", "NULL", 1, true},
    // Multi-line anchors from (?m); CR is an ordinary character.
    {"'/^b$/'", "'a' || char(10) || 'b'", 1, true},
    {"'/^a$/'", "'a' || char(13) || char(10) || 'b'", 0, true},
    {"'/(?-m)^b$/'", "'a' || char(10) || 'b'", 0, true},
    {"'/a.b/'", "'a' || char(10) || 'b'", 0, true},
    {"'/(?s)a.b/'", "'a' || char(10) || 'b'", 1, true},
    // Perl classes and unanchored search.
    {"'/\\d+/'", "'track 42'", 1, true},
    {"'/\\bove/'", "'love'", 0, true},
    {"'/ove\\b/'", "'love'", 1, true},
    {"'/^12/'", "123", 1, true},  // numbers are matched as their text
    {"'/^1\\.5$/'", "1.5", 1, true},
    // Broken bodies are cached and never match.
    {"'/(/'", "'('", 0, true},
    {"'/a{2,1}/'", "'aa'", 0, true},
    // NULL pattern: no answer but 0, nothing cached.
    {"NULL", "'abc'", 0, false},
    // Texts and patterns end at their first 0 byte.
    {"'/b/'", "CAST(x'610062' AS TEXT)", 0, true},
    {"'/a/'", "x'610062'", 1, true},
    {"CAST(x'2f612f0062' AS TEXT)", "'a'", 1, true},  // '/a/' then junk after the 0
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << "regexp(" << c.pattern << ", " << c.text << ")";
}

class RegexpTest : public SqliteTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RegexpTest, Answers) {
  const Case &c = GetParam();
  regex_cache.Clear();
  std::string sql = std::string("SELECT regexp(") + c.pattern + ", " + c.text + ")";
  std::string error;
  EXPECT_EQ(Int(sql, &error), c.expected) << sql << " " << error;
  EXPECT_EQ(regex_cache.size(), c.cached ? 1u : 0u) << sql;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegexpTest, ::testing::ValuesIn(kCases));

TEST_F(SqliteTest, RegexpOperatorTakesThePatternOnTheRight) {
  Exec(db_, "CREATE TABLE tracks(title); INSERT INTO tracks VALUES ('Love Me'), ('lovely'), "
            "('Glove'), (NULL)");
  EXPECT_EQ(Int("SELECT count(*) FROM tracks WHERE title REGEXP '/^love/i'"), 2);
  EXPECT_EQ(Int("SELECT count(*) FROM tracks WHERE title REGEXP '/love/'"), 2);
  EXPECT_EQ(Int("SELECT count(*) FROM tracks WHERE title REGEXP 'love'"), 0);
  EXPECT_EQ(Int("SELECT typeof(regexp('/x/', 'y')) = 'integer'"), 1);
}

}  // namespace
}  // namespace vorna_test
