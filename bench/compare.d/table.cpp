/*
 * Formats the comparison's results and writes them to standard output. Table::Print first finds
 * the widest cell of each column, then sends header and rows through one shared line printer,
 * giving a Markdown table with the first column left-aligned and the rest right-aligned. The
 * string helpers turn figures into cell text, with "n/a" for what was not measured.
 */
#include "table.h"

#include <algorithm>
#include <cstdio>

namespace vorna_compare {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
size_t CodePoints(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void Pad(const std::string &s, size_t width, bool right) {
  // The comparison guards the unsigned subtraction, which would wrap if the text were wider than
  // the column.
  const size_t fill = width > CodePoints(s) ? width - CodePoints(s) : 0;
  if (right) std::printf("%*s", static_cast<int>(fill), "");
  std::fputs(s.c_str(), stdout);
  if (!right) std::printf("%*s", static_cast<int>(fill), "");
}

}  // namespace

void Table::Print() const {
  std::vector<size_t> width(header_.size(), 0);
  for (size_t c = 0; c < header_.size(); ++c) width[c] = CodePoints(header_[c]);
  for (const auto &row : rows_)
    for (size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], CodePoints(row[c]));

  std::printf("\n%s\n\n", title_.c_str());
  auto line = [&](const std::vector<std::string> &cells) {
    std::fputs("| ", stdout);
    for (size_t c = 0; c < width.size(); ++c) {
      Pad(c < cells.size() ? cells[c] : "", width[c], c > 0);
      std::fputs(c + 1 < width.size() ? " | " : " |\n", stdout);
    }
  };
  line(header_);
  std::fputs("|", stdout);
  // The rule must span the cell plus a space on either side: for width 5, six dashes and the
  // closing mark make 7. A closing colon marks right alignment in Markdown.
  for (size_t c = 0; c < width.size(); ++c)
    std::printf("%s%s|", std::string(width[c] + 1, '-').c_str(), c > 0 ? ":" : "-");
  std::fputs("\n", stdout);
  for (const auto &row : rows_) line(row);
  if (!notes_.empty()) std::fputs("\n", stdout);
  for (const auto &n : notes_) std::printf("%s\n", n.c_str());
}

std::string Ms(const Measure &m) {
  if (!m.Ok()) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, m.ms < 10 ? "%.2f ms" : "%.1f ms", m.ms);
  return buf;
}

std::string Ratio(double r) {
  // Written as a negation so that NaN is caught along with zero and negative ratios.
  if (!(r > 0)) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2fx", r);
  return buf;
}

std::string Ratio(const Measure &a, const Measure &b) {
  if (!a.Ok() || !b.Ok() || b.ms <= 0) return "n/a";
  return Ratio(a.ms / b.ms);
}

std::string Count(long long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string s = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: 1234567 has 6 left at i = 1 and 3
    // left at i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) s.push_back(',');
    s.push_back(digits[i]);
  }
  return s;
}

void PrintGoals(const std::vector<Goal> &goals) {
  std::printf("\nGoals (time of ours / time of the reference; targets, not tests)\n\n");
  int width = 0;
  for (const Goal &g : goals) width = std::max(width, static_cast<int>(CodePoints(g.what)));
  for (const Goal &g : goals) {
    if (g.ratio <= 0) {
      std::printf("  %-*s   n/a  (target <= %.2f): not measured\n", width, g.what.c_str(),
                  g.ceiling);
      continue;
    }
    // The unrounded ratio decides, so 0.802 against 0.80 prints as 0.80 yet is missed; 1.00
    // against 0.80 is missed by 25%.
    const bool met = g.ratio <= g.ceiling;
    std::printf("  %-*s %5.2f  (target <= %.2f): %s", width, g.what.c_str(), g.ratio, g.ceiling,
                met ? "met" : "missed");
    if (!met) std::printf(" by %.0f%%", (g.ratio / g.ceiling - 1) * 100);
    std::printf("\n");
  }
}

}  // namespace vorna_compare
