// Running the built `vorna` command as a user runs it, for the CLI tests.
#ifndef VORNA_TESTS_CLI_RUNNER_H_
#define VORNA_TESTS_CLI_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorna_test {

struct CliOutcome {
  int code;  // the exit status, or -1 when the command did not exit
  std::string out, err;
};

inline std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `ENV vorna ARGS` through the shell (ARGS quoted by the caller), with
// stdout and stderr captured in files of this process's own, so neither is
// a terminal and test processes running side by side do not collide.
inline CliOutcome RunVorna(const std::string &args, const std::string &env = "") {
  static int serial = 0;
  const std::string stem = std::string(::testing::TempDir()) + "vorna_cli_" +
                           std::to_string(getpid()) + "_" + std::to_string(serial++);
  const std::filesystem::path out = stem + ".out", err = stem + ".err";
  const std::string command =
      env + " " VORNA_CLI_PATH " " + args + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  CliOutcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return outcome;
}

}  // namespace vorna_test

#endif  // VORNA_TESTS_CLI_RUNNER_H_
