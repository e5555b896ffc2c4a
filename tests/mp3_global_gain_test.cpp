// Lossless gain on MP3: `vorna gain` without --reencode changes the same
// bits Debian's mp3gain -g changes (every audio frame byte for byte, over
// CBR, VBR with its summary frame, mono, MPEG-2 and -2.5 rates and
// CRC-protected frames), records the undo where mp3gain reads it, and
// refuses a gain it cannot make, leaving the file as it was.
#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_runner.h"
#include "temp_dir.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class Mp3GlobalGain : public TempDirTest {
 protected:
  std::string P(const std::string &name) const { return (dir_ / name).string(); }

  // A second of noise at 44.1 kHz encoded by LAME with `options`.
  std::string Encode(const std::string &options, const std::string &name) {
    const std::string wav = P("noise.wav");
    if (!fs::exists(wav)) {
      std::string s = "RIFF";
      auto put = [&s](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
      };
      const uint32_t frames = 44100;
      put(36 + 4 * frames, 4);
      s += "WAVEfmt ";
      put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(4 * 44100, 4), put(4, 2), put(16, 2);
      s += "data";
      put(4 * frames, 4);
      uint32_t seed = 3;
      for (uint32_t i = 0; i < 2 * frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        put(static_cast<uint32_t>(static_cast<int16_t>((seed >> 16) % 12000 - 6000)), 2);
      }
      std::ofstream(wav, std::ios::binary) << s;
    }
    const std::string out = P(name);
    EXPECT_EQ(std::system(("lame --quiet " + options + " " + wav + " " + out).c_str()), 0) << options;
    return out;
  }

  static std::string Ape(const std::string &path, const char *key) {
    TagLib::MPEG::File f(path.c_str());
    const TagLib::APE::Tag *tag = f.APETag();
    if (tag == nullptr) return "";
    const auto items = tag->itemListMap();
    const auto it = items.find(key);
    return it == items.end() ? "" : it->second.toString().to8Bit();
  }
};

TEST_F(Mp3GlobalGain, AudioFramesAreMp3gainsByteForByte) {
  const char *encodings[] = {"-b 128", "-V 2", "-m m -b 96", "-p -b 160", "--resample 22.05 -b 64",
                             "--resample 8 -b 16 -p", "-m s -b 320 --resample 48"};
  for (const char *encoding : encodings) {
    for (int steps : {2, -3}) {
      SCOPED_TRACE(std::string(encoding) + ", " + std::to_string(steps) + " steps");
      const std::string original = Encode(encoding, "in.mp3");
      const std::string theirs = P("theirs.mp3"), ours = P("ours.mp3");
      fs::copy_file(original, theirs, fs::copy_options::overwrite_existing);
      ASSERT_EQ(std::system(("mp3gain -q -g " + std::to_string(steps) + " " + theirs + " >/dev/null 2>&1").c_str()), 0);
      // 1.6 steps' worth of dB: the nearest step is 2 (or -3 for -4.4).
      const std::string db = steps > 0 ? "3.3" : "-4.4";
      const CliOutcome r = RunVorna("gain --db " + db + " " + original + " " + ours);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_NE(r.err.find(std::to_string(steps) + " steps of 1.5 dB"), std::string::npos) << r.err;
      const std::string before = Slurp(original);
      EXPECT_EQ(Slurp(ours).substr(0, before.size()), Slurp(theirs).substr(0, before.size()));
      char undo[32];
      std::snprintf(undo, sizeof undo, "%+04d,%+04d,N", -steps, -steps);
      EXPECT_EQ(Ape(ours, "MP3GAIN_UNDO"), undo);
      EXPECT_EQ(Ape(ours, "MP3GAIN_UNDO"), Ape(theirs, "MP3GAIN_UNDO"));
      EXPECT_FALSE(Ape(ours, "MP3GAIN_MINMAX").empty());
    }
  }
}

TEST_F(Mp3GlobalGain, UndoAddsUpAndGivesBackTheFrames) {
  const std::string in = Encode("-b 128", "in.mp3");
  const std::string before = Slurp(in);
  ASSERT_EQ(RunVorna("gain --db 3 --in-place " + in).code, 0);
  ASSERT_EQ(RunVorna("gain --db 1.5 --in-place " + in).code, 0);
  EXPECT_EQ(Ape(in, "MP3GAIN_UNDO"), "-003,-003,N");
  ASSERT_EQ(RunVorna("gain --db -4.5 --in-place " + in).code, 0);
  EXPECT_EQ(Ape(in, "MP3GAIN_UNDO"), "+000,+000,N");
  EXPECT_EQ(Slurp(in).substr(0, before.size()), before);
  // mp3gain reads the record back and undoes to the same frames.
  ASSERT_EQ(RunVorna("gain --db 3 --in-place " + in).code, 0);
  ASSERT_EQ(std::system(("mp3gain -q -u " + in + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(Slurp(in).substr(0, before.size()), before);
}

// Less than half a step is no step: refused, the file kept. A gain past
// what a granule's field holds is held at its edge, as mp3gain holds it,
// and said.
TEST_F(Mp3GlobalGain, NoStepIsRefusedAndTheFieldsLimitIsSaid) {
  const std::string in = Encode("-b 128", "in.mp3");
  const std::string before = Slurp(in);
  const CliOutcome none = RunVorna("gain --db 0.7 --in-place " + in);
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("nearer no change"), std::string::npos) << none.err;
  EXPECT_EQ(Slurp(in), before);

  const std::string theirs = P("theirs.mp3");
  fs::copy_file(in, theirs);
  ASSERT_EQ(std::system(("mp3gain -q -g 100 " + theirs + " >/dev/null 2>&1").c_str()), 0);
  const CliOutcome r = RunVorna("gain --db 150 " + in + " " + P("out.mp3"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("reached the field's limit"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(P("out.mp3")).substr(0, before.size()), Slurp(theirs).substr(0, before.size()));
}

}  // namespace
}  // namespace vorna_test
