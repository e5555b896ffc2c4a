// Plain-text tables for the comparison's output, and the goals list that
// closes it. Columns are padded by code points, so labels may hold
// accented letters; keep wide (CJK) characters out of the labels.
#ifndef VORNA_BENCH_COMPARE_TABLE_H_
#define VORNA_BENCH_COMPARE_TABLE_H_

#include <string>
#include <vector>

#include "engine.h"

namespace vorna_compare {

class Table {
 public:
  Table(std::string title, std::vector<std::string> header)
      : title_(std::move(title)), header_(std::move(header)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void Note(std::string note) { notes_.push_back(std::move(note)); }
  void Print() const;

 private:
  std::string title_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> notes_;
};

// "12.3 ms", or "n/a" when the cell could not be measured.
std::string Ms(const Measure &m);
// "0.85x"; "n/a" unless both cells were measured.
std::string Ratio(const Measure &a, const Measure &b);
std::string Ratio(double r);
std::string Count(long long n);

// A goal is a ratio with a ceiling (lower is better), printed met or
// missed, and by how much; a target, not a test.
struct Goal {
  std::string what;
  double ratio = 0;  // negative when not measured
  double ceiling = 0;
};

void PrintGoals(const std::vector<Goal> &goals);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_TABLE_H_
