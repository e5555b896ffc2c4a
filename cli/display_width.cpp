#include "cli/display_width.h"

namespace Tormel::Vorna::Core::Cli {

namespace {

bool In(const display_width::Range *ranges, int count, char32_t c) {
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (c > ranges[mid].last)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < count && c >= ranges[lo].first;
}

}  // namespace

int DisplayColumns(char32_t c) {
  using namespace display_width;
  if (c < 0xAD) return 1;  // ASCII and Latin-1 before the soft hyphen, the first mark
  if (In(kZero, kZeroCount, c)) return 0;
  return In(kTwo, kTwoCount, c) ? 2 : 1;
}

}  // namespace Tormel::Vorna::Core::Cli
