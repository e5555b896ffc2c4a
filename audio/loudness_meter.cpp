#include "audio/loudness_meter.h"

#include <algorithm>
#include <cmath>

namespace Tormel::Vorna::Core::Audio {
namespace {

// BS.1770-4's K-weighting as analog prototypes: a high shelf (centre
// frequency, gain in dB, Q) and a second-order high-pass (frequency, Q),
// the values whose bilinear transform at 48 kHz gives the published
// coefficients.
constexpr double kPi = 3.14159265358979323846;
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// -0.691 dB of BS.1770 and the gates, as energies.
double Energy(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }
double Lufs(double energy) { return -0.691 + 10.0 * std::log10(energy); }

// The K-weighted sums of squares of two channels, `stride` floats apart
// from one frame to the next, added to sum[0] and sum[1]. Direct form I:
// `state` holds per channel (6 apart) the last two inputs, the shelf's last
// two outputs (which are also the high-pass's inputs) and the high-pass's
// last two outputs. Each output's feed-forward part and older feedback
// term are summed first and the last output's term subtracted last, so a
// sample waits on the one before it for only a multiply and a
// subtraction. Both channels ride in one vector of two doubles (the
// compiler's generic vectors: SSE2 on x86-64, NEON on AArch64), each lane
// computed with exactly the scalar operations, so the same bits anywhere.
using Double2 = double __attribute__((vector_size(16)));

void FilterPair(const Biquad &s, const Biquad &h, const float *x, size_t frames, size_t stride,
                double *state, double *sum) {
  Double2 x1 = {state[0], state[6]}, x2 = {state[1], state[7]};
  Double2 y1 = {state[2], state[8]}, y2 = {state[3], state[9]};
  Double2 z1 = {state[4], state[10]}, z2 = {state[5], state[11]};
  Double2 acc = {0, 0};
  const Double2 sb0 = {s.b0, s.b0}, sb1 = {s.b1, s.b1}, sb2 = {s.b2, s.b2};
  const Double2 sa1 = {s.a1, s.a1}, sa2 = {s.a2, s.a2};
  const Double2 hb0 = {h.b0, h.b0}, hb1 = {h.b1, h.b1}, hb2 = {h.b2, h.b2};
  const Double2 ha1 = {h.a1, h.a1}, ha2 = {h.a2, h.a2};
  for (size_t f = 0; f < frames; ++f, x += stride) {
    const Double2 in = {x[0], x[1]};
    const Double2 y = ((sb0 * in + sb1 * x1 + sb2 * x2) - sa2 * y2) - sa1 * y1;
    const Double2 k = ((hb0 * y + hb1 * y1 + hb2 * y2) - ha2 * z2) - ha1 * z1;
    x2 = x1, x1 = in;
    y2 = y1, y1 = y;
    z2 = z1, z1 = k;
    acc += k * k;
  }
  const Double2 kept[6] = {x1, x2, y1, y2, z1, z2};
  for (int i = 0; i < 6; ++i) state[i] = kept[i][0], state[6 + i] = kept[i][1];
  sum[0] += acc[0], sum[1] += acc[1];
}

// The same for one channel.
void FilterOne(const Biquad &s, const Biquad &h, const float *x, size_t frames, size_t stride,
               double *state, double *sum) {
  double x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3], z1 = state[4], z2 = state[5];
  double acc = 0;
  for (size_t f = 0; f < frames; ++f, x += stride) {
    const double in = *x;
    const double y = ((s.b0 * in + s.b1 * x1 + s.b2 * x2) - s.a2 * y2) - s.a1 * y1;
    const double k = ((h.b0 * y + h.b1 * y1 + h.b2 * y2) - h.a2 * z2) - h.a1 * z1;
    x2 = x1, x1 = in;
    y2 = y1, y1 = y;
    z2 = z1, z1 = k;
    acc += k * k;
  }
  state[0] = x1, state[1] = x2, state[2] = y1, state[3] = y2, state[4] = z1, state[5] = z2;
  *sum += acc;
}

// The weight of channel `c` of `n`, by position.
double Weight(unsigned c, unsigned n) {
  enum { kCount, kSkip, kSurround } kind;
  if (n == 4)
    kind = c < 2 ? kCount : kSurround;
  else if (n == 5)
    kind = c < 3 ? kCount : kSurround;
  else
    kind = c < 3 ? kCount : c == 3 ? kSkip : c < 6 ? kSurround : kSkip;
  return kind == kCount ? 1.0 : kind == kSurround ? 1.41 : 0.0;
}

// The sum and the number of the energies at or above `gate`, over every
// list in order: the one pass each gate of both measures makes.
struct Gated {
  double sum = 0;
  size_t count = 0;
};
Gated AtOrAbove(const std::vector<const std::vector<double> *> &lists, double gate) {
  Gated g;
  for (const auto *list : lists)
    for (double e : *list)
      if (e >= gate) g.sum += e, ++g.count;
  return g;
}

}  // namespace

Biquad KWeightingShelf(double rate) {
  const double k = std::tan(kPi * kShelfHz / rate);
  const double vh = std::pow(10.0, kShelfDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  return {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
          (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
          (1.0 - k / kShelfQ + k * k) / a0};
}

Biquad KWeightingHighPass(double rate) {
  const double k = std::tan(kPi * kHighPassHz / rate);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  // BS.1770 leaves the numerator unnormalised: 1, -2, 1.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

bool LoudnessMeter::Start(unsigned channels, unsigned long rate, bool blocks) {
  if (channels == 0 || channels > kLoudnessMaxChannels || rate < kLoudnessMinRate ||
      rate > kLoudnessMaxRate)
    return false;
  channels_ = channels;
  step_ = (rate + 5) / 10;
  in_step_ = steps_ = 0;
  keep_blocks_ = blocks;
  shelf_ = KWeightingShelf(static_cast<double>(rate));
  high_pass_ = KWeightingHighPass(static_cast<double>(rate));
  weight_.assign(channels, 0);
  for (unsigned c = 0; c < channels; ++c) weight_[c] = Weight(c, channels);
  state_.assign(6 * channels, 0);
  sum_.assign(channels, 0);
  std::fill(std::begin(recent_), std::end(recent_), 0.0);
  blocks_.clear();
  windows_.clear();
  return true;
}

void LoudnessMeter::Add(const float *samples, size_t frames) {
  while (frames > 0) {
    const size_t n = std::min(frames, step_ - in_step_);
    // Channels two at a time, over the piece once a pair: a piece is at
    // most 100 ms, so it stays in cache.
    unsigned c = 0;
    for (; c + 1 < channels_; c += 2)
      FilterPair(shelf_, high_pass_, samples + c, n, channels_, &state_[6 * c], &sum_[c]);
    if (c < channels_)
      FilterOne(shelf_, high_pass_, samples + c, n, channels_, &state_[6 * c], &sum_[c]);
    samples += n * channels_;
    frames -= n;
    if ((in_step_ += n) == step_) EndStep();
  }
}

void LoudnessMeter::SetChannelWeights(const std::vector<double> &weights) {
  if (weights.size() == channels_) weight_ = weights;
}

void LoudnessMeter::EndStep() {
  double step = 0;
  for (unsigned c = 0; c < channels_; ++c) step += weight_[c] * sum_[c], sum_[c] = 0;
  in_step_ = 0;
  recent_[steps_ % 30] = step;
  ++steps_;
  const double frames = static_cast<double>(step_);
  auto last = [&](size_t n) {
    double e = 0;
    for (size_t i = steps_ - n; i < steps_; ++i) e += recent_[i % 30];
    return e / (frames * static_cast<double>(n));
  };
  if (keep_blocks_ && steps_ >= 4) blocks_.push_back(last(4));
  if (steps_ >= 30 && steps_ % 10 == 0) windows_.push_back(last(30));
}

double IntegratedLoudness(const std::vector<const std::vector<double> *> &blocks) {
  const double absolute = Energy(-70);
  const Gated loud = AtOrAbove(blocks, absolute);
  if (loud.count == 0) return -HUGE_VAL;
  const double relative = loud.sum / static_cast<double>(loud.count) * 0.1;  // -10 LU
  const Gated kept = AtOrAbove(blocks, std::max(absolute, relative));
  return kept.count == 0 ? -HUGE_VAL : Lufs(kept.sum / static_cast<double>(kept.count));
}

double LoudnessRange(const std::vector<const std::vector<double> *> &windows) {
  const double absolute = Energy(-70);
  const Gated loud = AtOrAbove(windows, absolute);
  if (loud.count == 0) return 0;
  const double relative = loud.sum / static_cast<double>(loud.count) * 0.01;  // -20 LU
  const double gate = std::max(absolute, relative);
  std::vector<double> kept;
  for (const auto *list : windows)
    for (double e : *list)
      if (e >= gate) kept.push_back(e);
  if (kept.empty()) return 0;
  std::sort(kept.begin(), kept.end());
  const double last = static_cast<double>(kept.size() - 1);
  const double low = kept[static_cast<size_t>(last * 0.10 + 0.5)];
  const double high = kept[static_cast<size_t>(last * 0.95 + 0.5)];
  return 10.0 * std::log10(high / low);
}

}  // namespace Tormel::Vorna::Core::Audio
