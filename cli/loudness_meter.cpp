#include "cli/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace vorna_cli {
namespace {

constexpr int kMode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;

// Frames per read: large enough that per-call costs vanish, small enough
// (1 MiB of stereo floats) to stay in cache.
constexpr sf_count_t kBlockFrames = 128 * 1024;

double HighestTruePeak(ebur128_state *state) {
  double highest = 0;
  for (unsigned c = 0; c < state->channels; ++c) {
    double peak = 0;
    if (ebur128_true_peak(state, c, &peak) == EBUR128_SUCCESS) highest = std::max(highest, peak);
  }
  return highest;
}

}  // namespace

bool Loudness::silent() const { return !std::isfinite(integrated); }

LoudnessMeter::~LoudnessMeter() {
  if (state_) ebur128_destroy(&state_);
}

bool LoudnessMeter::Start(unsigned channels, unsigned long rate) {
  if (state_) ebur128_destroy(&state_);
  state_ = ebur128_init(channels, rate, kMode);
  return state_ != nullptr;
}

void LoudnessMeter::Add(const float *samples, size_t frames) {
  ebur128_add_frames_float(state_, samples, frames);
}

Loudness LoudnessMeter::Result() const {
  Loudness l{-HUGE_VAL, 0, 0};
  ebur128_loudness_global(state_, &l.integrated);
  if (ebur128_loudness_range(state_, &l.range) != EBUR128_SUCCESS || !std::isfinite(l.range))
    l.range = 0;
  l.true_peak = HighestTruePeak(state_);
  return l;
}

Loudness LoudnessMeter::Album(const std::vector<const LoudnessMeter *> &tracks) {
  std::vector<ebur128_state *> states;
  Loudness l{-HUGE_VAL, 0, 0};
  for (const LoudnessMeter *t : tracks) {
    states.push_back(t->state_);
    l.true_peak = std::max(l.true_peak, HighestTruePeak(t->state_));
  }
  ebur128_loudness_global_multiple(states.data(), states.size(), &l.integrated);
  if (ebur128_loudness_range_multiple(states.data(), states.size(), &l.range) !=
          EBUR128_SUCCESS ||
      !std::isfinite(l.range))
    l.range = 0;
  return l;
}

bool MeasureFile(AudioInput &in, LoudnessMeter *meter, std::string *error,
                 void (*on_block)(void *, sf_count_t), void *on_block_arg) {
  const SF_INFO &info = in.info();
  if (info.frames == 0) {
    *error = "'" + in.path() + "' holds no audio (0 frames)";
    return false;
  }
  if (!meter->Start(static_cast<unsigned>(info.channels),
                    static_cast<unsigned long>(info.samplerate))) {
    *error = "cannot measure '" + in.path() + "': " + std::to_string(info.channels) +
             " channel(s) at " + std::to_string(info.samplerate) + " Hz";
    return false;
  }
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(info.channels));
  sf_count_t done = 0;
  while (const sf_count_t frames = in.ReadFloat(block.data(), kBlockFrames)) {
    meter->Add(block.data(), static_cast<size_t>(frames));
    done += frames;
    if (on_block) on_block(on_block_arg, done);
  }
  *error = in.ReadShortfall(done);
  if (error->empty() && done == 0) *error = "'" + in.path() + "' holds no audio (0 frames)";
  return error->empty();
}

double PeakDb(double linear) { return linear > 0 ? 20 * std::log10(linear) : -HUGE_VAL; }

double Hundredths(double v) { return std::round(v * 100) / 100 + 0.0; }

}  // namespace vorna_cli
