// `vorna search` as a user runs it: romaji against the sample library, a
// database of one's own, the dictionary missing, and the exit codes.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

// A file of this test process's own: ctest runs tests, and other build
// trees run theirs, side by side in the one temporary directory.
fs::path Scratch(const std::string &name) {
  return fs::path(::testing::TempDir()) /
         ("vorna_search_" + std::to_string(getpid()) + "_" + name);
}

using Outcome = CliOutcome;

// Runs `vorna search ARGS` through the shell, with `env` before it.
Outcome Search(const std::string &args, const std::string &env = "") {
  return RunVorna("search " + args, env);
}

size_t Count(const std::string &haystack, const std::string &needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

TEST(SearchCli, RomajiFindsKanaAndKanjiInTheSampleLibrary) {
  Outcome r = Search("kaze");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("風の歌"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("カゼノウタ"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("夜に駆ける"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  // Columns line up by display width: the artist of each row starts where
  // the header's "artist" does, whether the title is kanji or ASCII.
  Outcome love = Search("--regexp '/^(love me|風の歌)/i'");
  EXPECT_EQ(love.code, 0) << love.err;
  EXPECT_NE(love.out.find("Love Me Tender  Elvin Parsley\n"), std::string::npos) << love.out;
  EXPECT_NE(love.out.find("風の歌          村上 遥\n"), std::string::npos) << love.out;
}

TEST(SearchCli, WithoutDictionaryQueriesMatchLiterallyAndItSaysSoOnce) {
  Outcome r = Search("kaze", "VORNA_MIGEMO_DICT=/nonexistent/migemo-dict");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Count(r.err, "no migemo dictionary at /nonexistent/migemo-dict"), 1u) << r.err;

  Outcome literal = Search("カゼ", "VORNA_MIGEMO_DICT=/nonexistent/migemo-dict");
  EXPECT_EQ(literal.code, 0);
  EXPECT_NE(literal.out.find("カゼノウタ"), std::string::npos);
  EXPECT_EQ(literal.out.find("風の歌"), std::string::npos);
}

TEST(SearchCli, SearchesTitlesAndArtistsOfAGivenDatabase) {
  fs::path path = Scratch("library.db");
  fs::remove(path);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE tracks(title TEXT, artist TEXT);"
                         "INSERT INTO tracks VALUES ('Morning', 'さくら'), ('桜の花', NULL),"
                         "('Evening', 'Dusk');"
                         "CREATE TABLE albums(name TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  Outcome r = Search("sakura " + path.string());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Morning"), std::string::npos);
  EXPECT_NE(r.out.find("桜の花"), std::string::npos);
  EXPECT_EQ(r.out.find("Evening"), std::string::npos);
  EXPECT_EQ(Search("--regexp /^Eve/ " + path.string()).code, 0);
  EXPECT_EQ(Search("nothing-like-it " + path.string()).code, 1);
  fs::remove(path);
}

TEST(SearchCli, UsageAndDatabaseErrorsExitTwo) {
  fs::path missing = Scratch("missing.db");
  fs::remove(missing);
  fs::path no_tracks = Scratch("no_tracks.db");
  fs::remove(no_tracks);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(no_tracks.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  struct Case {
    std::string args;
    const char *message;
  };
  for (const Case &c : {Case{"", "a QUERY is needed"}, Case{"--regexp", "needs a PATTERN"},
                        Case{"--regexp love", "between slashes"},
                        Case{"--bogus kaze", "unknown option --bogus"},
                        Case{"a b c", "too many arguments"},
                        Case{"kaze " + missing.string(), "cannot open"},
                        Case{"kaze " + no_tracks.string(), "no such table: tracks"}}) {
    Outcome r = Search(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(missing));  // a mistyped path is not created

  Outcome help = Search("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: vorna search QUERY [DB]"), std::string::npos);
  EXPECT_EQ(Search("-- -kaze").code, 1);  // a query may start with -
  fs::remove(no_tracks);
}

}  // namespace
}  // namespace vorna_test
