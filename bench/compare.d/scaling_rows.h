// Thread scaling: the same REGEXP count run at once on 1, 2, 4 and 8
// threads, each with its own read-only connection to the saved library and
// the extension loaded into it, as a server with a connection per request
// would.
#ifndef VORNA_BENCH_COMPARE_SCALING_ROWS_H_
#define VORNA_BENCH_COMPARE_SCALING_ROWS_H_

#include <string>

namespace vorna_compare {

struct ScalingMeasure {
  double ms = 0;          // median wall time for every thread to finish one query
  long long answer = 0;   // the count every thread got (-1 when they disagreed)
  std::string error;
  bool Ok() const { return error.empty(); }
};

// Each of `threads` threads opens `db_path`, loads `ext`, prepares `sql`
// with `pattern` bound to ?1 and runs it once untimed; then all run it
// together `reps` times, and the median of the rounds is answered.
ScalingMeasure MeasureThreads(const std::string &db_path, const std::string &ext,
                              const std::string &sql, const std::string &pattern, int threads,
                              int reps);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_SCALING_ROWS_H_
