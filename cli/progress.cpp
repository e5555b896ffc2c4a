/*
 * Redraws a single stderr line in place, starting with a carriage return. ProgressBar wraps a
 * Progress in a callback whose copies share one bar.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace Tormel::Vorna::Core::Cli {

Progress::Progress(int64_t total, std::string label)
    : enabled_(isatty(STDERR_FILENO) && total > 0),
      total_(total),
      label_(std::move(label)),
      start_(std::chrono::steady_clock::now()) {}

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A skipped call leaves last_ alone, so the 100 ms count from the last bar drawn.
  if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100))
    return;
  last_ = now;
  shown_ = true;
  const int width = 40;
  // Capping at 1.0 keeps the padding width from going negative; 30 of 120 gives 10 signs and 25%.
  const double part =
      done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(part * width);
  std::fprintf(stderr, "\r%s%s[%.*s%*s] %3d%%", label_.c_str(), label_.empty() ? "" : " ", filled,
               "========================================", width - filled, "",
               static_cast<int>(part * 100));
  std::fflush(stderr);
}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

std::function<void(int64_t, int64_t)> ProgressBar(std::string label) {
  // The bar is made at the first report, which brings the total; totals in later reports are
  // ignored.
  auto bar = std::make_shared<std::unique_ptr<Progress>>();
  return [bar, label = std::move(label)](int64_t done, int64_t total) {
    if (!*bar) *bar = std::make_unique<Progress>(total, label);
    (*bar)->Update(done);
  };
}

}  // namespace Tormel::Vorna::Core::Cli
