// A one-line progress bar on stderr for the audio commands' long passes.
//
// Drawn only when stderr is a terminal, and only once the work has taken
// half a second, so short files and scripts never see one; redrawn at most
// ten times a second; erased when the Progress goes away, so a message
// printed after it starts on a clean line.
#ifndef VORNA_CLI_PROGRESS_H_
#define VORNA_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Tormel::Vorna::Core::Cli {

class Progress {
 public:
  // `total` units of work (frames, say); `label` is shown before the bar.
  Progress(int64_t total, std::string label);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // `done` of the total units are finished.
  void Update(int64_t done);

 private:
  bool enabled_;
  bool shown_ = false;
  int64_t total_;
  std::string label_;
  std::chrono::steady_clock::time_point start_, last_;
};

// A callback for calls that report `done` of `total` as they go (the file
// side's measuring), drawing a Progress labelled `label` from its first
// report; the bar is erased when the last copy of the callback goes.
std::function<void(int64_t done, int64_t total)> ProgressBar(std::string label);

}  // namespace Tormel::Vorna::Core::Cli

#endif  // VORNA_CLI_PROGRESS_H_
