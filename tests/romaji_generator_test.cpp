// The dictionary-backed generator: what it opens, that its expressions are
// RE2 that means what was typed, and migemo through it on the doors that
// ship it (the extension here, the CLI in search_cli_test).
#include <re2/re2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/marshal.h"
#include "romaji/romaji_generator.h"
#include "sql/pattern_cache.h"

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

using Tormel::Vorna::Core::migemo_cache;
using Tormel::Vorna::Core::Romaji::RomajiGenerator;

RomajiGenerator &Dictionary() {
  static std::unique_ptr<RomajiGenerator> romaji =
      RomajiGenerator::Open(RomajiGenerator::kDefaultDictionary);
  if (!romaji) ADD_FAILURE() << "no dictionary at " << RomajiGenerator::kDefaultDictionary;
  return *romaji;
}

// migemo's options: RE2's defaults, case-insensitive.
RE2::Options MigemoOptions() {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  return options;
}

TEST(RomajiGenerator, OpensOnlyAReadableDictionary) {
  std::string scratch = ::testing::TempDir();
  // A directory would block libmigemo forever; it is refused before.
  for (const std::string &path : {std::string(), std::string("/nonexistent/migemo-dict"), scratch})
    EXPECT_EQ(RomajiGenerator::Open(path), nullptr) << path;
  EXPECT_NE(RomajiGenerator::Open(RomajiGenerator::kDefaultDictionary), nullptr);
}

TEST(RomajiGenerator, RomajiFindsKanaKanjiAndFullWidth) {
  std::optional<std::string> kaze = Dictionary().Expression("kaze");
  ASSERT_TRUE(kaze);
  RE2 re(*kaze, MigemoOptions());
  ASSERT_TRUE(re.ok()) << *kaze;
  for (const char *text : {"風の歌", "カゼノウタ", "かぜ", "ｋａｚｅ", "KAZE"})
    EXPECT_TRUE(RE2::PartialMatch(text, re)) << text << " / " << *kaze;
  EXPECT_FALSE(RE2::PartialMatch("夜に駆ける", re));
  EXPECT_EQ(Dictionary().Expression(""), "");
}

// Punctuation reaches RE2 escaped: the expression compiles and means the
// characters typed, not operators.
TEST(RomajiGenerator, PunctuationMeansItself) {
  struct Case {
    const char *query, *matches, *not_matches;
  };
  for (const Case &c : {Case{"(x", "a(xb", "ax"}, Case{"a+", "a+", "aa"}, Case{"+", "+", "a"},
                        Case{"a.b", "a.b", "axb"}, Case{"[z]", "[z]", "z"},
                        Case{"x{2}", "x{2}", "xx"}, Case{"a|b", "a|b", "b"},
                        Case{"c:\\", "c:\\", "c:"}, Case{"^a$", "x^a$x", "a"}}) {
    std::optional<std::string> e = Dictionary().Expression(c.query);
    ASSERT_TRUE(e) << c.query;
    RE2 re(*e, MigemoOptions());
    ASSERT_TRUE(re.ok()) << c.query << " -> " << *e << ": " << re.error();
    EXPECT_TRUE(RE2::PartialMatch(c.matches, re)) << c.query << " -> " << *e;
    EXPECT_FALSE(RE2::PartialMatch(c.not_matches, re)) << c.query << " -> " << *e;
  }
}

// Every expression for a broad set of queries compiles within RE2's
// budget: each ASCII character alone (the largest expressions), every pair
// of lower-case letters, romaji words, kana and full-width.
TEST(RomajiGenerator, BroadQuerySetCompilesInRe2) {
  std::vector<std::string> queries;
  for (int c = 1; c < 128; ++c) queries.emplace_back(1, static_cast<char>(c));
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) queries.push_back({a, b});
  for (const char *q : {"kaze", "Kaze", "KAZE", "sakura", "yoruni", "kakeru", "shinjitsu",
                        "tokyo", "nyu", "kyakka", "tt", "nn", "k k", "a b c d", "かぜ", "カゼ",
                        "風", "ｋａｚｅ", "ｶｾﾞ", "((", "\\"})
    queries.emplace_back(q);

  for (const std::string &q : queries) {
    std::optional<std::string> e = Dictionary().Expression(q);
    ASSERT_TRUE(e) << q;
    RE2 re(*e, MigemoOptions());
    EXPECT_TRUE(re.ok()) << "query [" << q << "] -> " << e->size() << " bytes: " << re.error();
  }
}

// libmigemo spends seconds on a truncated sequence and answers with half
// its dictionary; a malformed query gets no expression instead.
TEST(RomajiGenerator, MalformedUtf8GetsNoExpression) {
  for (const char *q : {"\xe3\x81", "\xe3", "ka\xe3\x81", "\xff\xfe", "a\x80z", "\xc0\xaf",
                        "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_EQ(Dictionary().Expression(q), std::nullopt) << q;
  EXPECT_TRUE(Dictionary().Expression("\xf0\x9f\x8e\xb5"));  // U+1F3B5, well-formed
}

TEST(RomajiGenerator, ThroughMigemoTheTextIsReleasedOnce) {
  sqlite3 *db = OpenMemory();
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), Dictionary().AsMigemoGenerator());
  migemo_cache.Clear();
  uint64_t freed = Runtime::Marshal::FreeCount();
  EXPECT_EQ(QueryInt(db, "SELECT migemo('kaze', '風の歌')"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT migemo('kaze', 'カゼノウタ')"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT migemo('kaze', '夜に駆ける')"), 0);
  EXPECT_EQ(Runtime::Marshal::FreeCount() - freed, 1u);
  VornaHelper::migemo_generator = nullptr;
  migemo_cache.Clear();
  sqlite3_close(db);
}

TEST(RomajiGenerator, ExtensionRegistersItWhenTheDictionaryOpens) {
  sqlite3 *db = OpenMemory();
  ASSERT_TRUE(LoadExtension(db));
  EXPECT_EQ(QueryInt(db, "SELECT migemo('kaze', '風の歌')"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT migemo('kaze', 'カゼ')"), 1);
  EXPECT_EQ(QueryInt(db, "SELECT migemo('yoru', '風の歌')"), 0);
  sqlite3_close(db);
}

// The extension runs inside whichever SQLite loads it, and needs no
// library beside the C runtime's: libmigemo and RE2 are linked in (our
// static builds), ICU is gone, and SQLite is whichever loads the module.
TEST(RomajiGenerator, ExtensionCarriesLibmigemoAndNeedsNoLibsqlite3) {
  FILE *pipe = popen("readelf -d " VORNA_EXTENSION_PATH, "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) dynamic += buffer;
  ASSERT_EQ(pclose(pipe), 0);
  for (const char *library : {"[libmigemo", "[libre2", "[libicu", "[libsqlite3"})
    EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in\n" << dynamic;
}

}  // namespace
}  // namespace vorna_test
