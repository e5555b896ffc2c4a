// Whole processes, as a user meets the extension: the sqlite3 shell
// started on the saved library, loading one extension and running one
// query, timed from fork to exit; and the cost of loading an extension at
// all, in wall time and peak resident memory, beside a shell that loads
// nothing.
#ifndef VORNA_BENCH_COMPARE_PROCESS_ROWS_H_
#define VORNA_BENCH_COMPARE_PROCESS_ROWS_H_

#include <string>
#include <vector>

namespace vorna_compare {

// One shell run: the arguments after the program's name.
struct ShellRun {
  std::vector<std::string> args;
};

// The medians of a set of runs: wall milliseconds and peak RSS in KiB;
// `error` is set when a run could not start or exited non-zero. `output` is
// the first run's standard output, trimmed (the query's answer).
struct ProcessMeasure {
  double ms = 0;
  long max_rss_kib = 0;
  std::string output;
  std::string error;
  bool Ok() const { return error.empty(); }
};

// Runs each command `reps` times, round-robin, as `shell` ARGS... with
// standard input from /dev/null, each started and measured by `timer`
// (process_timer), and answers their medians in order.
std::vector<ProcessMeasure> MeasureProcesses(const std::string &timer, const std::string &shell,
                                             const std::vector<ShellRun> &runs, int reps);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_PROCESS_ROWS_H_
