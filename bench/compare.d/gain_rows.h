// The gain benchmark's numbers, read back for the comparison's gain table:
// build/bench/gain_bench writes them with --benchmark_out=FILE
// --benchmark_out_format=json, and this reads the mean real time of each
// "ApplyGain/<size>", "memcpy/<size>" and "naive/<size>" run.
#ifndef VORNA_BENCH_COMPARE_GAIN_ROWS_H_
#define VORNA_BENCH_COMPARE_GAIN_ROWS_H_

#include <string>
#include <vector>

namespace vorna_compare {

struct GainRow {
  std::string size;       // "4KiB", "64MiB"...
  double gain_ns = -1;    // ApplyGain
  double memcpy_ns = -1;  // memcpy of the same buffer
  double scalar_ns = -1;  // the one-sample-at-a-time loop
};

// The rows in the file's order of sizes; empty when the file cannot be
// read or holds no such runs.
std::vector<GainRow> ReadGainRows(const std::string &json_path);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_GAIN_ROWS_H_
