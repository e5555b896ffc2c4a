// Gain on integer codes: 0 dB gives back every code, any other gain is the
// exact product rounded to the nearest code, clipped codes are counted;
// and `vorna gain` on a 32-bit integer WAV keeps to that end to end.
#include "audio/pcm_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "temp_dir.h"

namespace vorna_test {
namespace {

namespace Audio = Tormel::Vorna::Core::Audio;

std::vector<int32_t> Codes32(size_t n) {
  std::mt19937 rng(5);
  std::vector<int32_t> codes = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                -1, 0, 1, 255, -256};
  while (codes.size() < n) codes.push_back(static_cast<int32_t>(rng()));
  return codes;
}

// The exact product in `bits`-bit codes, in long double (64 bits of
// mantissa against the 53 under test).
long double Exact(int32_t in, double factor, int bits) {
  return std::ldexp(static_cast<long double>(in) * factor, bits - 32);
}

TEST(PcmGain, ScaledCodesAreTheNearestToTheExactProduct) {
  const std::vector<int32_t> in = Codes32(20000);
  struct Case {
    double db;
    int bits;
  };
  for (const Case c : {Case{0, 32}, Case{-3.3, 32}, Case{0.7, 32}, Case{-6.02, 24}, Case{2.5, 16}}) {
    SCOPED_TRACE(std::to_string(c.db) + " dB into " + std::to_string(c.bits) + " bits");
    const double factor = Audio::GainFactor(c.db, 1.0);
    std::vector<int32_t> out(in.size());
    const uint64_t clipped = Audio::ScaleIntegerCodes(in.data(), out.data(), in.size(), factor, c.bits);
    const long double top = std::ldexp(1.0L, c.bits - 1) - 1, bottom = -std::ldexp(1.0L, c.bits - 1);
    uint64_t want_clipped = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      const long double exact = Exact(in[i], factor, c.bits);
      const int64_t code = static_cast<int64_t>(out[i]) >> (32 - c.bits);
      ASSERT_EQ(static_cast<int64_t>(out[i]) & ((int64_t{1} << (32 - c.bits)) - 1), 0);
      if (exact > top + 0.5L || exact < bottom - 0.5L) {
        ++want_clipped;
        ASSERT_EQ(code, exact > 0 ? static_cast<int64_t>(top) : static_cast<int64_t>(bottom));
      } else {
        ASSERT_LE(std::fabs(static_cast<long double>(code) - exact), 0.5L) << "code " << in[i];
      }
    }
    EXPECT_EQ(clipped, want_clipped);
    if (c.db == 0) {
      EXPECT_EQ(out, in);
    }
  }
}

TEST(PcmGain, FloatsRoundToTheNearestCodeAndNaNIsSilence) {
  // Half a code rounds to the even code, 0; three quarters to 1.
  const float in[] = {0.5f, -1.0f, 1.0f, 0x1p-16f, 1.5f * 0x1p-16f, std::nanf(""), -2.0f};
  int32_t out[7];
  EXPECT_EQ(Audio::FloatsToIntegerCodes(in, out, 7, 16), 3u);  // 1.0, NaN, -2.0
  const int32_t want[] = {16384 << 16, -32768 * 65536, 32767 << 16, 0, 1 << 16, 0,
                          -32768 * 65536};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// A 32-bit integer WAV, written and read here byte by byte.
void WriteWav32(const std::filesystem::path &p, const std::vector<int32_t> &codes) {
  std::string s = "RIFF";
  auto put = [&s](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(static_cast<uint32_t>(36 + 4 * codes.size()), 4);
  s += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(48000, 4), put(4 * 48000, 4), put(4, 2), put(32, 2);
  s += "data";
  put(static_cast<uint32_t>(4 * codes.size()), 4);
  for (int32_t c : codes) put(static_cast<uint32_t>(c), 4);
  std::ofstream(p, std::ios::binary) << s;
}

std::vector<int32_t> ReadWav32(const std::filesystem::path &p) {
  const std::string s = Slurp(p);
  const size_t at = s.find("data");
  if (at == std::string::npos || s.compare(s.find("fmt ") + 22, 2, std::string("\x20\x00", 2)) != 0)
    return {};
  std::vector<int32_t> codes((s.size() - at - 8) / 4);
  std::memcpy(codes.data(), s.data() + at + 8, 4 * codes.size());
  return codes;
}

class PcmGainCli : public TempDirTest {};

TEST_F(PcmGainCli, ThirtyTwoBitWavIsExactAtZeroAndWithinACodeOtherwise) {
  const std::vector<int32_t> in = Codes32(50000);
  WriteWav32(dir_ / "in.wav", in);
  for (double db : {0.0, -4.25}) {
    SCOPED_TRACE(db);
    const std::filesystem::path out = dir_ / "out.wav";
    const CliOutcome r = RunVorna("gain --db " + std::to_string(db) + " " + (dir_ / "in.wav").string() +
                                  " " + out.string());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<int32_t> got = ReadWav32(out);
    ASSERT_EQ(got.size(), in.size());
    if (db == 0) {
      EXPECT_EQ(got, in);
      continue;
    }
    const double factor = Audio::GainFactor(db, 1.0);
    for (size_t i = 0; i < in.size(); ++i)
      ASSERT_LE(std::fabs(static_cast<long double>(got[i]) - Exact(in[i], factor, 32)), 1.0L)
          << "code " << in[i];
  }
}

}  // namespace
}  // namespace vorna_test
