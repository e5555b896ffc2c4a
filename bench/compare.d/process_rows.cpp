/*
 * Times whole commands by forking a separate timer program for each run and reading two pipes
 * back: one carries the shell's output, the other the timer's report line. MeasureProcesses calls
 * RunOnce for each command in turn and reduces the collected samples with Median. A failure
 * travels as text in the result, and a command that has failed once is not run again.
 */
#include "process_rows.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorna_compare {

namespace {

struct OneRun {
  double ms = 0;
  long max_rss_kib = 0;
  std::string output;
  std::string error;
};

// Starts `timer` SHELL ARGS... with a pipe on its descriptor 3 for the
// measurement line, and reads the shell's standard output to its end.
OneRun RunOnce(const std::string &timer, const std::string &shell, const ShellRun &run) {
  OneRun out;
  int out_fds[2], report_fds[2];
  if (pipe(out_fds) != 0 || pipe(report_fds) != 0) {
    out.error = std::string("pipe: ") + std::strerror(errno);
    return out;
  }
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(timer.c_str()));
  argv.push_back(const_cast<char *>(shell.c_str()));
  for (const std::string &a : run.args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // The timer inherits 1 and 3 across execv. The loop below closes the original pipe ends but
    // spares those two numbers, because pipe() may itself have handed out 3.
    dup2(out_fds[1], 1);
    dup2(report_fds[1], 3);
    for (int fd : {out_fds[0], out_fds[1], report_fds[0], report_fds[1]})
      if (fd != 1 && fd != 3) close(fd);
    execv(timer.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or drain would wait for an end of file that never
  // comes.
  close(out_fds[1]);
  close(report_fds[1]);
  auto drain = [](int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
  };
  out.output = drain(out_fds[0]);
  const std::string report = drain(report_fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  while (!out.output.empty() && (out.output.back() == '\n' || out.output.back() == ' '))
    out.output.pop_back();
  int shell_status = -1;
  // A timer that cannot be executed leaves the report empty, so fewer than three fields parse; a
  // shell that failed still yields three, its status last.
  if (pid < 0 || std::sscanf(report.c_str(), "%lf %ld %d", &out.ms, &out.max_rss_kib,
                             &shell_status) != 3) {
    out.error = "cannot run " + timer;
  } else if (shell_status != 0) {
    out.error = shell + " exited with status " + std::to_string(shell_status) +
                (out.output.empty() ? "" : ": " + out.output.substr(0, 120));
  }
  return out;
}

// The vector must not be empty. An even count averages the middle pair, so {1, 2, 4, 9} gives 3;
// for long values the division drops a fraction.
template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

std::vector<ProcessMeasure> MeasureProcesses(const std::string &timer, const std::string &shell,
                                             const std::vector<ShellRun> &runs, int reps) {
  std::vector<ProcessMeasure> out(runs.size());
  std::vector<std::vector<double>> ms(runs.size());
  std::vector<std::vector<long>> rss(runs.size());
  for (int r = 0; r < reps; ++r) {
    for (size_t i = 0; i < runs.size(); ++i) {
      if (!out[i].Ok()) continue;
      OneRun one = RunOnce(timer, shell, runs[i]);
      if (!one.error.empty()) {
        out[i].error = one.error;
        continue;
      }
      if (r == 0) out[i].output = one.output;
      ms[i].push_back(one.ms);
      rss[i].push_back(one.max_rss_kib);
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!out[i].Ok() || ms[i].empty()) continue;
    out[i].ms = Median(ms[i]);
    out[i].max_rss_kib = Median(rss[i]);
  }
  return out;
}

}  // namespace vorna_compare
