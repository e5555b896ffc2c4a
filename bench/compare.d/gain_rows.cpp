/*
 * Scans a benchmark's JSON output as plain text and gathers the times into one row per buffer
 * size, in nanoseconds. ReadGainRows cuts out one brace-delimited object at a time and hands it to
 * the field helpers, which depend on the exact `"key": value` spacing and on objects without
 * nested braces. A later run of the same kind and size overwrites an earlier one.
 */
#include "gain_rows.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorna_compare {

namespace {

// Google Benchmark's JSON is flat enough per run that reading the
// "name", "run_type", "real_time" and "time_unit" fields of each object
// in turn needs no JSON library.
std::string StringField(const std::string &obj, const char *key) {
  // The opening quote is part of the search, so looking for "name" does not stop at "run_name".
  const std::string k = std::string("\"") + key + "\": \"";
  size_t p = obj.find(k);
  if (p == std::string::npos) return {};
  p += k.size();
  size_t e = obj.find('"', p);
  return e == std::string::npos ? std::string() : obj.substr(p, e - p);
}

double NumberField(const std::string &obj, const char *key) {
  const std::string k = std::string("\"") + key + "\": ";
  size_t p = obj.find(k);
  if (p == std::string::npos) return -1;
  return std::strtod(obj.c_str() + p + k.size(), nullptr);
}

double ToNs(double v, const std::string &unit) {
  if (unit == "us") return v * 1e3;
  if (unit == "ms") return v * 1e6;
  if (unit == "s") return v * 1e9;
  return v;
}

}  // namespace

std::vector<GainRow> ReadGainRows(const std::string &json_path) {
  std::ifstream in(json_path);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<GainRow> rows;
  // Starting here skips the context object that precedes the runs.
  size_t at = text.find("\"benchmarks\"");
  while (at != std::string::npos) {
    size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    const std::string obj = text.substr(open, close - open);
    // Moved on before the checks below, so that a `continue` cannot read the same object again.
    at = close;
    const std::string name = StringField(obj, "name");
    const std::string run_type = StringField(obj, "run_type");
    if (run_type != "iteration" && run_type != "aggregate") continue;
    if (run_type == "aggregate" && StringField(obj, "aggregate_name") != "median") continue;
    const size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    const std::string what = name.substr(0, slash);
    std::string size = name.substr(slash + 1);
    // Turns "4KiB_median" into "4KiB", so an aggregate lands in the same row as its plain runs.
    if (size_t extra = size.find('_'); extra != std::string::npos) size.resize(extra);
    const double ns = ToNs(NumberField(obj, "real_time"), StringField(obj, "time_unit"));
    GainRow *row = nullptr;
    for (GainRow &r : rows)
      if (r.size == size) row = &r;
    if (row == nullptr) {
      rows.push_back(GainRow{size});
      // This pointer is good until the next push_back, which may move the rows; hence the fresh
      // lookup for each run.
      row = &rows.back();
    }
    if (what == "ApplyGain") row->gain_ns = ns;
    if (what == "memcpy") row->memcpy_ns = ns;
    if (what == "naive" || what == "scalar") row->scalar_ns = ns;
  }
  return rows;
}

}  // namespace vorna_compare
