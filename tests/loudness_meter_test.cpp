// The loudness meter: its K-weighting at 48 kHz is the filter BS.1770
// publishes; on noise and tones whose level swings through both gates, at
// 44.1, 48 and 96 kHz, in every channel layout it weights, integrated
// loudness and loudness range agree with libebur128 within 0.01 LU, fed in
// pieces of any size; meters of a signal's parts gate together as one.
#include "audio/loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace vorna_test {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;
using std::numbers::pi;

TEST(LoudnessMeter, KWeightingAt48kHzIsThePublishedFilter) {
  const Audio::Biquad s = Audio::KWeightingShelf(48000), h = Audio::KWeightingHighPass(48000);
  const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285,
                           -1.69065929318241, 0.73248077421585};
  const double high_pass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  const double got_s[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
  const double got_h[5] = {h.b0, h.b1, h.b2, h.a1, h.a2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(got_s[i], shelf[i], 1e-9) << "shelf " << i;
    EXPECT_NEAR(got_h[i], high_pass[i], 1e-9) << "high-pass " << i;
  }
}

// `seconds` of `channels` channels: per channel a tone and white noise at
// levels of their own, the whole swinging second by second from loud to
// quiet (below the relative gates) to all but silent (below -70 LUFS).
std::vector<float> Signal(unsigned channels, unsigned rate, int seconds, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(rate) * seconds * channels);
  uint32_t r = seed;
  auto noise = [&] {
    r ^= r << 13, r ^= r >> 17, r ^= r << 5;
    return static_cast<double>(r) / 2147483648.0 - 1.0;
  };
  const double levels[] = {0.5, 0.2, 0.05, 0.003, 0.00001, 0.3, 0.8, 0.01};
  for (size_t f = 0; f < x.size() / channels; ++f) {
    const double t = static_cast<double>(f) / rate;
    const double level = levels[(static_cast<size_t>(t) * 5 + seed) % 8];
    for (unsigned c = 0; c < channels; ++c) {
      const double tone = std::sin(2 * pi * (60.0 + 700.0 * c) * t);
      x[f * channels + c] =
          static_cast<float>(level * (0.6 * tone + 0.4 * noise()) / (1 + 0.3 * c));
    }
  }
  return x;
}

struct Case {
  unsigned channels, rate;
};

class AgreesWithLibebur128 : public testing::TestWithParam<Case> {};

TEST_P(AgreesWithLibebur128, IntegratedAndRangeWithinAHundredthOfALu) {
  const auto [channels, rate] = GetParam();
  for (uint32_t seed : {1u, 6u}) {
    const std::vector<float> x = Signal(channels, rate, 14, seed);
    const size_t frames = x.size() / channels;
    ebur128_state *ref = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(ref, nullptr);
    ebur128_add_frames_float(ref, x.data(), frames);
    double want_i, want_lra;
    ebur128_loudness_global(ref, &want_i);
    ebur128_loudness_range(ref, &want_lra);
    ebur128_destroy(&ref);

    // In pieces that cross the 100 ms steps anywhere.
    Audio::LoudnessMeter m;
    ASSERT_TRUE(m.Start(channels, rate));
    for (size_t at = 0, piece = 1; at < frames; at += piece, piece = piece * 7 % 9973 + 1)
      m.Add(x.data() + at * channels, std::min(piece, frames - at));
    const double got_i = Audio::IntegratedLoudness({&m.blocks()});
    const double got_lra = Audio::LoudnessRange({&m.windows()});
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_NEAR(got_i, want_i, 0.01);
    EXPECT_NEAR(got_lra, want_lra, 0.01);
    EXPECT_GT(want_lra, 1.0);  // the gates and percentiles had work to do
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AgreesWithLibebur128,
                         testing::Values(Case{1, 44100}, Case{2, 44100}, Case{6, 44100},
                                         Case{1, 48000}, Case{2, 48000}, Case{3, 48000},
                                         Case{4, 48000}, Case{5, 48000}, Case{6, 48000},
                                         Case{8, 48000}, Case{2, 96000}, Case{6, 96000}),
                         [](const testing::TestParamInfo<Case> &i) {
                           return std::to_string(i.param.channels) + "ch" +
                                  std::to_string(i.param.rate);
                         });

TEST(LoudnessMeter, SilenceAndRefusals) {
  Audio::LoudnessMeter m;
  ASSERT_TRUE(m.Start(2, 48000));
  const std::vector<float> silence(2 * 48000 * 5);
  m.Add(silence.data(), silence.size() / 2);
  EXPECT_EQ(m.blocks().size(), 47u);  // 400 ms, then one every 100 ms
  EXPECT_EQ(m.windows().size(), 3u);  // 3 s, 4 s, 5 s
  EXPECT_EQ(Audio::IntegratedLoudness({&m.blocks()}), -HUGE_VAL);
  EXPECT_EQ(Audio::LoudnessRange({&m.windows()}), 0);
  EXPECT_EQ(Audio::IntegratedLoudness({}), -HUGE_VAL);
  EXPECT_FALSE(m.Start(0, 48000));
  // The served rates' edges: below them a 100 ms block or the shelf's
  // design no longer holds.
  for (unsigned long rate : {0ul, 8ul, 7999ul, 768001ul}) EXPECT_FALSE(m.Start(2, rate)) << rate;
  for (unsigned long rate : {8000ul, 768000ul}) EXPECT_TRUE(m.Start(2, rate)) << rate;
  EXPECT_FALSE(m.Start(Audio::kLoudnessMaxChannels + 1, 48000));
}

// Two parts' blocks gated together give the loudness of the two signals
// measured as one album would: one gate over every block.
TEST(LoudnessMeter, PartsGateTogether) {
  const std::vector<float> a = Signal(2, 48000, 8, 2), b = Signal(2, 48000, 8, 5);
  Audio::LoudnessMeter ma, mb;
  ASSERT_TRUE(ma.Start(2, 48000));
  ASSERT_TRUE(mb.Start(2, 48000));
  ma.Add(a.data(), a.size() / 2);
  mb.Add(b.data(), b.size() / 2);
  ebur128_state *ra = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA);
  ebur128_state *rb = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA);
  ebur128_add_frames_float(ra, a.data(), a.size() / 2);
  ebur128_add_frames_float(rb, b.data(), b.size() / 2);
  ebur128_state *both[] = {ra, rb};
  double want_i, want_lra;
  ebur128_loudness_global_multiple(both, 2, &want_i);
  ebur128_loudness_range_multiple(both, 2, &want_lra);
  ebur128_destroy(&ra);
  ebur128_destroy(&rb);
  EXPECT_NEAR(Audio::IntegratedLoudness({&ma.blocks(), &mb.blocks()}), want_i, 0.01);
  EXPECT_NEAR(Audio::LoudnessRange({&ma.windows(), &mb.windows()}), want_lra, 0.01);
}

}  // namespace
}  // namespace vorna_test
