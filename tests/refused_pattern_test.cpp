// Patterns RE2 refuses: cached as markers that cost their text, not their
// parse, and that log at each match attempt what RE2 itself logs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/marshal.h"
#include "sql/pattern_cache.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

namespace Core = Tormel::Vorna::Core;

// What `body` writes on stderr, read back from a file.
template <class Body>
std::string Stderr(Body body) {
  std::fflush(stderr);
  FILE *capture = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(capture), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) out += static_cast<char>(c);
  std::fclose(capture);
  return out;
}

std::string Answer(sqlite3 *db, const std::string &pattern, const std::string &text) {
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT regexp(?1, ?2)", -1, &stmt, nullptr);
  // 0-terminated, so SQLite reads the texts in place instead of copying.
  sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, text.c_str(), -1, SQLITE_STATIC);
  std::string answer = sqlite3_step(stmt) == SQLITE_ROW ? std::to_string(sqlite3_column_int(stmt, 0)) : "error";
  sqlite3_finalize(stmt);
  return answer;
}

// A body RE2 parses but whose program is over the 8 MiB budget: `bytes`
// of alternatives.
std::string TooLarge(size_t bytes, int tag) {
  std::string body(1, 'x');
  body.append(std::to_string(tag));
  while (body.size() < bytes) body += "ab|c";
  return body;
}

std::string Slashed(const std::string &body) {
  std::string pattern(1, '/');
  pattern.append(body).push_back('/');
  return pattern;
}

class RefusedPatternTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    Core::regex_cache.Clear();
  }
};

// Each later match attempt logs the line RE2 logs for a match against the
// broken object it refused, whichever way it was refused.
TEST_F(RefusedPatternTest, AMatchAttemptLogsWhatRE2Logs) {
  // A syntax error, a bad repetition, a program over the budget.
  for (const std::string &body : {std::string("("), std::string("a{2,1}"), std::string("\\pL{1000}")}) {
    SCOPED_TRACE(body.substr(0, 20));
    RE2::Options options;
    RE2 *reference = nullptr;
    Stderr([&] { reference = new RE2(std::string("(?m)").append(body), options); });
    ASSERT_FALSE(reference->ok());
    const std::string expected = Stderr([&] { RE2::PartialMatch("zz", *reference); });
    delete reference;
    ASSERT_NE(expected, "");

    Core::regex_cache.Clear();
    Stderr([&] { EXPECT_EQ(Answer(db_, Slashed(body), "zz"), "0"); });  // compiled, cached
    const std::string logged =
        Stderr([&] { EXPECT_EQ(Answer(db_, Slashed(body), "zz"), "0"); });
    EXPECT_EQ(logged, expected);
  }
}

// migemo keeps a generated expression RE2 refuses the same way: its match
// attempts log RE2's line for the expression as generated (no prefix,
// case-insensitive).
TEST_F(RefusedPatternTest, ARefusedGeneratedExpressionLogsWhatRE2Logs) {
  RE2::Options options;
  options.set_case_sensitive(false);
  RE2 *reference = nullptr;
  Stderr([&] { reference = new RE2("\\pL{1000}", options); });
  ASSERT_FALSE(reference->ok());
  const std::string expected = Stderr([&] { RE2::PartialMatch("zz", *reference); });
  delete reference;

  Core::migemo_cache.Clear();
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db_), [](Runtime::IntPtr, int32_t) {
    return Runtime::Marshal::StringToHGlobalUTF8("\\pL{1000}");
  });
  Stderr([&] { EXPECT_EQ(Int("SELECT migemo('q', 'zz')"), 0); });  // compiled, cached
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(Int("SELECT migemo('q', 'zz')"), 0); }), expected);
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::kZero, nullptr);
}

// 16 refused patterns of 2 MB each, all in the cache at once. Their parses
// would hold about 15 times their text each (600 MiB in all); kept as
// markers, the peak is the 16 keys (32 MB) plus one compile's passing
// cost (RE2 peaks near 70 MiB compiling one such pattern).
TEST_F(RefusedPatternTest, SixteenRefusedTwoMegabytePatternsCostTheirText) {
  // 18 compiles of 2 MB take minutes under valgrind; its run checks the
  // marker's paths through the case above.
  const char *small = std::getenv("VORNA_TEST_SMALL");
  if (small != nullptr && *small != 0 && *small != '0') GTEST_SKIP() << "VORNA_TEST_SMALL";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    Core::regex_cache.Clear();
    // What the process held before the patterns (its libraries, the
    // parent's pages) is not theirs to count.
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    int saved_stderr = dup(2);
    if (!freopen("/dev/null", "w", stderr)) _exit(3);  // RE2's lines, 2 per pattern and attempt
    for (int i = 0; i < 16; ++i) {
      const std::string pattern = Slashed(TooLarge(2000000, i));
      if (Answer(db_, pattern, "zz") != "0" || Answer(db_, pattern, "zz") != "0") _exit(2);
    }
    if (Core::regex_cache.size() != 16) _exit(3);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const long peak_mib = usage.ru_maxrss / 1024;
    const long grown_mib = (usage.ru_maxrss - before.ru_maxrss) / 1024;
    dprintf(saved_stderr, "16 refused 2 MB patterns: peak resident %ld MiB, %ld MiB over the start\n",
            peak_mib, grown_mib);
#ifndef VORNA_TEST_SANITIZED
    if (grown_mib >= 140) _exit(4);  // two parses held would pass it
#endif
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a wrong answer; 3: not all cached; 4: grew by 140 MiB or more";
}

}  // namespace
}  // namespace vorna_test
