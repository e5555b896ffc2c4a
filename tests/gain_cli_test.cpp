// `vorna gain` as a user runs it: on WAV files written and read back here
// byte by byte (not through libsndfile, so the command is checked against
// an independent view of the format), sample for sample against ApplyGain.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/vorna_helper.h"
#include "temp_dir.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

// Values of the fmt chunk's format tag. WriteWav derives the sample width from them: 32 bits for
// kFloat and 16 for anything else.
constexpr uint16_t kPcm = 1, kFloat = 3;

struct Wav {
  uint16_t format = kPcm;  // kPcm (16-bit here) or kFloat (32-bit)
  uint16_t channels = 1;
  uint32_t rate = 44100;
  std::vector<unsigned char> data;  // the data chunk's bytes
};

// WAV numbers are little-endian, so the low byte goes first: 0x1234 is appended as 34 12.
void Put16(std::string &s, uint16_t v) { s.append({char(v & 0xff), char(v >> 8)}); }
void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
// Undoes Put16 and Put32 by starting at the highest byte and shifting down to the lowest: 44 AC 00
// 00 gives 0xAC44, which is 44100. There is no bounds check, so at + bytes must stay within s.
uint32_t Get(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void WriteWav(const fs::path &path, const Wav &w) {
  const uint16_t bits = w.format == kFloat ? 32 : 16;
  std::string s = "RIFF";
  // The RIFF size leaves out its own 8-byte header. The 36 is 4 for "WAVE", 24 for the fmt chunk
  // with its header, and 8 for the data chunk's header.
  Put32(s, static_cast<uint32_t>(36 + w.data.size()));
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, w.format);
  Put16(s, w.channels);
  Put32(s, w.rate);
  // Bytes per second, then bytes per frame: stereo float at 48000 Hz gives 48000 * 2 * 32 / 8 =
  // 384000 and 8. Both must agree with the fields around them.
  Put32(s, w.rate * w.channels * bits / 8);
  Put16(s, static_cast<uint16_t>(w.channels * bits / 8));
  Put16(s, bits);
  s += "data";
  Put32(s, static_cast<uint32_t>(w.data.size()));
  // The tests pass 16-bit or 32-bit samples, so the data length is even and needs no pad byte.
  s.append(w.data.begin(), w.data.end());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before a command opens it.
  std::ofstream(path, std::ios::binary) << s;
}

// Walks the chunks, whatever else the writer put beside fmt and data.
Wav ReadWav(const fs::path &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string s = ss.str();
  Wav w;
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << " is not a WAV file";
    return w;
  }
  // Starts behind "RIFF", the size and "WAVE", and goes on while a whole 8-byte chunk header is
  // left.
  for (size_t at = 12; at + 8 <= s.size();) {
    const std::string id = s.substr(at, 4);
    const uint32_t size = Get(s, at + 4, 4);
    if (id == "fmt ") {
      w.format = static_cast<uint16_t>(Get(s, at + 8, 2));
      w.channels = static_cast<uint16_t>(Get(s, at + 10, 2));
      w.rate = Get(s, at + 12, 4);
      // 0xfffe is the extensible format, whose real tag is the first two bytes of the SubFormat
      // field, 24 bytes into the chunk's body. Taking it from there lets callers compare with kPcm
      // or kFloat whichever form was written.
      if (w.format == 0xfffe) w.format = static_cast<uint16_t>(Get(s, at + 8 + 24, 2));
    } else if (id == "data") {
      // A declared size that runs past the end of the file is cut to the bytes present, so a short
      // file shows up as a sample count that differs.
      w.data.assign(s.begin() + static_cast<long>(at + 8),
                    s.begin() + static_cast<long>(std::min<size_t>(s.size(), at + 8 + size)));
    }
    // Chunks start at even offsets, and the pad byte is not counted in the size: a chunk of 5
    // bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return w;
}

// Copies the samples' memory as it stands, so the host's byte order has to be the file's
// little-endian one. The same holds for As.
template <typename T>
std::vector<unsigned char> Bytes(const std::vector<T> &v) {
  std::vector<unsigned char> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}
// The inverse of Bytes. The division drops trailing bytes that do not fill a whole T: 10 bytes
// read as float give 2 values. The memcpy avoids any demand on the alignment of b.
template <typename T>
std::vector<T> As(const std::vector<unsigned char> &b) {
  std::vector<T> out(b.size() / sizeof(T));
  std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
  return out;
}

using Result = CliOutcome;

class GainCli : public TempDirTest {
 protected:
  fs::path P(const char *name) const { return dir_ / name; }

  // Runs `vorna gain ARGS` with stdout and stderr captured in files, so
  // neither is a terminal.
  Result Gain(const std::string &args) const { return RunVorna("gain " + args); }

  // Directory iteration has no set order, so the names are sorted to let a test compare the whole
  // listing with a literal and notice any stray file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Compares bit patterns because float equality would fail on equal NaNs and would let -0.0 pass
// for 0.0. A failed ASSERT leaves just this helper, not the test that calls it.
void ExpectSameBits(const std::vector<float> &got, const std::vector<float> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
        << "sample " << i << ": " << got[i] << " vs " << want[i];
}

// More samples than one block holds, an odd count, values beyond full
// scale (kept: the output is float) and the special values.
TEST_F(GainCli, FloatWavComesOutAsApplyGainMakesIt) {
  // A fixed seed gives the same samples on each run, so a failing index can be reproduced.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  // Two interleaved channels of 150001 frames each, 300002 samples in all.
  std::vector<float> in(2 * 150001);
  for (float &s : in) s = dist(rng);
  in[5] = std::numeric_limits<float>::denorm_min();
  in[6] = -std::numeric_limits<float>::infinity();
  in[7] = std::numeric_limits<float>::quiet_NaN();
  in[8] = -0.0f;
  WriteWav(P("in.wav"), {kFloat, 2, 48000, Bytes(in)});

  const Result r =
      Gain("--db -3.5 --volume 0.8 " + P("in.wav").string() + " " + P("out.wav").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // no terminal, nothing clipped: silent

  // ApplyGain works in place and takes its length in bytes, here 4 * 300002, so it runs on a copy
  // and `in` keeps what the file holds.
  std::vector<float> want = in;
  VornaHelper::ApplyGain(Runtime::IntPtr(want.data()), static_cast<uint32_t>(4 * want.size()), -3.5,
                         0.8);
  const Wav out = ReadWav(P("out.wav"));
  EXPECT_EQ(out.format, kFloat);
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.rate, 48000u);
  ExpectSameBits(As<float>(out.data), want);
}

// 16-bit in, 16-bit out: each code read as code / 32768, scaled by
// ApplyGain, written back rounded to the nearest code (ties to even); codes
// beyond 16 bits are clipped and counted.
TEST_F(GainCli, Pcm16ComesOutAsApplyGainMakesItClippedAndCounted) {
  std::vector<int16_t> in;
  // The counter is an int because the step past 32767 would not fit int16_t. 65535 is 3 * 21845,
  // so the steps land on both ends of the range; the extra 32767 below makes the count odd, 21847.
  for (int v = -32768; v <= 32767; v += 3) in.push_back(static_cast<int16_t>(v));
  in.push_back(32767);
  WriteWav(P("in.wav"), {kPcm, 1, 22050, Bytes(in)});

  // At 0 dB the read and write conversions must cancel out, which checks them before any scaling
  // is involved.
  const Result same = Gain("--db 0 " + P("in.wav").string() + " " + P("same.wav").string());
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(As<int16_t>(ReadWav(P("same.wav")).data), in) << "0 dB must give back every code";

  std::vector<float> x(in.size());
  // Dividing by a power of two is exact in float, so no rounding enters before the gain does.
  for (size_t i = 0; i < in.size(); ++i) x[i] = static_cast<float>(in[i]) / 32768.0f;
  VornaHelper::ApplyGain(Runtime::IntPtr(x.data()), static_cast<uint32_t>(4 * x.size()), 4.5, 1.0);
  std::vector<int16_t> want(in.size());
  size_t clipped = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // nearbyint follows the current rounding mode, by default ties to even: 2.5 becomes 2 and 3.5
    // becomes 4.
    const double code = std::nearbyint(static_cast<double>(x[i]) * 32768.0);
    // Counted before clamping and after rounding, so a value that rounds to exactly 32767 is not a
    // clip. At 4.5 dB, a factor of about 1.679, code 32767 would become about 55009 and is held at
    // 32767.
    if (code < -32768 || code > 32767) ++clipped;
    want[i] = static_cast<int16_t>(std::clamp(code, -32768.0, 32767.0));
  }
  // Makes sure the input really drives some samples over, or the count looked for below would
  // prove nothing.
  ASSERT_GT(clipped, 0u);

  const Result r = Gain("--db 4.5 " + P("in.wav").string() + " " + P("out.wav").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(std::to_string(clipped) + " samples clipped"), std::string::npos) << r.err;
  const Wav out = ReadWav(P("out.wav"));
  EXPECT_EQ(out.format, kPcm);
  EXPECT_EQ(out.rate, 22050u);
  const std::vector<int16_t> got = As<int16_t>(out.data);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "sample " << i << " from code " << in[i] << " (" << x[i] << ")";
}

TEST_F(GainCli, InPlaceReplacesTheInputKeepingItsModeAndLeavesNoTemporaryFile) {
  // 20 dB is a factor of 10 and the volume halves it, so each sample is multiplied by 5: 0.5
  // becomes 2.5 and 3.0 becomes 15. The results are exact in float, which allows plain equality.
  const std::vector<float> in = {0.5f, -0.25f, 3.0f};
  WriteWav(P("take.wav"), {kFloat, 1, 8000, Bytes(in)});
  // Mode 0640 is set explicitly so that the check after the run compares with a known value and
  // not with whatever the umask left.
  fs::permissions(P("take.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const Result r = Gain("--db 20 --volume 0.5 --in-place " + P("take.wav").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(As<float>(ReadWav(P("take.wav")).data), (std::vector<float>{2.5f, -1.25f, 15.0f}));
  EXPECT_EQ(fs::status(P("take.wav")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Files(), std::vector<std::string>{"take.wav"});
}

TEST_F(GainCli, NeverWritesOverTheInputUnlessAsked) {
  WriteWav(P("in.wav"), {kFloat, 1, 8000, Bytes(std::vector<float>{0.5f})});
  const std::string before = Slurp(P("in.wav"));
  // The extra "." makes the two paths differ as text while naming the same file, so comparing the
  // strings would not be enough to refuse it.
  const Result r = Gain("--db 6 " + P("in.wav").string() + " " + (dir_ / "." / "in.wav").string());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(P("in.wav")), before);
}

// Every refusal: exit 2 (1 for an output that cannot be written), a
// message naming the problem, and no file left behind.
TEST_F(GainCli, RefusesBadUsageAndInputsItCannotUse) {
  WriteWav(P("in.wav"), {kFloat, 1, 8000, Bytes(std::vector<float>{0.5f})});
  std::ofstream(P("notes.txt")) << "not audio at all, just text\n";
  fs::create_directory(P("folder"));
  const std::string in = P("in.wav").string(), out = P("out.wav").string();
  struct Case {
    std::string args;
    int code;
    const char *message;
  };
  // In the row with a bare --volume, the input's path is taken as the option's value, hence the
  // complaint about a number. The last row is the one with exit code 1: its arguments are fine,
  // but the output's directory does not exist.
  const Case cases[] = {
      {"--db 3 " + P("missing.wav").string() + " " + out, 2, "No such file"},
      {"--db 3 " + P("folder").string() + " " + out, 2, "not a regular file"},
      {"--db 3 " + P("notes.txt").string() + " " + out, 2, "is not an audio format vorna reads"},
      {in + " " + out, 2, "--db X is required"},
      {"--db loud " + in + " " + out, 2, "finite number, got loud"},
      {"--db nan " + in + " " + out, 2, "finite number"},
      {"--db 3 --volume " + in + " " + out, 2, "finite number"},
      {"--db 3 " + in, 2, "IN and OUT"},
      {"--db 3 --in-place " + in + " " + out, 2, "exactly one file"},
      {"--db 3 --loud " + in + " " + out, 2, "unknown option --loud"},
      {"--db 3 " + in + " " + P("folder").string(), 2, "is a directory"},
      {"--db 3 " + in + " " + P("no/such/dir/out.wav").string(), 1, "cannot create"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Gain(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked after each row, so a leftover is blamed on the arguments that caused it. The list is
    // just what the setup above made.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "in.wav", "notes.txt"}));
  }
}

TEST_F(GainCli, HelpDescribesTheCommand) {
  const Result r = Gain("--help");
  EXPECT_EQ(r.code, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind("usage: vorna gain --db X", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--in-place"), std::string::npos);
}

}  // namespace
}  // namespace vorna_test
