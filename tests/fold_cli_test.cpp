// `vorna fold` and `vorna help` as a user runs them: folded texts with
// their code points, the plain form, and the exit codes with messages that
// name the bad input.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

using Outcome = CliOutcome;

// Runs `vorna ARGS` through the shell (ARGS quoted by the caller).
Outcome Vorna(const std::string &args) { return RunVorna(args); }

TEST(FoldCli, PrintsTheFoldedTextWithCodePointsBeforeAndAfter) {
  Outcome r = Vorna("fold 'ガール' 'ＡＢｃ' ''");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "ガール -> がｰる\n"
            "  before  U+30AC U+30FC U+30EB\n"
            "  after   U+304C U+FF70 U+308B\n"
            "ＡＢｃ -> ABC\n"
            "  before  U+FF21 U+FF22 U+FF43\n"
            "  after   U+0041 U+0042 U+0043\n"
            " -> \n"
            "  before  (empty)\n"
            "  after   (empty)\n");
  EXPECT_EQ(r.err, "");
}

TEST(FoldCli, PlainPrintsOnlyTheFoldedTexts) {
  Outcome r = Vorna("fold --plain 'カナ' -- '-x' '𐐨'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "かな\n-X\n𐐀\n");
}

TEST(FoldCli, BadInputExitsTwoAndNamesIt) {
  struct Case {
    const char *args;
    const char *message;
  } cases[] = {
      {"fold", "no TEXT to fold"},
      {"fold --loud a", "unknown option --loud"},
      {"fold ok \"$(printf 'a\\377b')\"", "TEXT 2 is not UTF-8: a\\xFFb"},
      {"fold \"$(printf '\\355\\240\\200')\"", "TEXT 1 is not UTF-8"},  // a surrogate
      {"help nope", "unknown command 'nope'"},
      {"nope", "unknown command 'nope'"},
  };
  for (const Case &c : cases) {
    Outcome r = Vorna(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    if (std::string(c.args).rfind("fold", 0) == 0) {
      EXPECT_EQ(r.out, "") << c.args;  // nothing half-printed before the refusal
    }
  }
}

TEST(HelpCli, ManualAndEachCommandsUsage) {
  Outcome manual = Vorna("help");
  EXPECT_EQ(manual.code, 0);
  for (const char *section : {"NAME\n", "SYNOPSIS\n", "COMMANDS\n", "SQL FUNCTIONS\n",
                              "EXIT STATUS\n", "ENVIRONMENT\n", "EXAMPLES\n"})
    EXPECT_NE(manual.out.find(section), std::string::npos) << section;

  // `vorna help CMD` and `vorna CMD --help` answer alike, and neither runs
  // the command (the tour would print its walk).
  for (const char *command : {"tour", "search", "gain", "loudness", "fold", "help"}) {
    Outcome r = Vorna(std::string("help ") + command);
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    EXPECT_EQ(r.out.rfind("usage: vorna", 0), 0u) << command << ": " << r.out;
    Outcome own = Vorna(std::string(command) + " --help");
    EXPECT_EQ(own.code, 0) << command << ": " << own.err;
    EXPECT_EQ(own.out, r.out) << command;
  }
  Outcome usage = Vorna("--help");
  EXPECT_EQ(usage.code, 0);
  EXPECT_NE(usage.out.find("fold"), std::string::npos);
}

}  // namespace
}  // namespace vorna_test
