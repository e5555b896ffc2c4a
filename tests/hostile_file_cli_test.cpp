// Files whose headers say what no real file says: a sample rate of 2 Hz,
// tens of thousands of metadata items, atoms nested 200000 deep. Each is refused by name with a status of
// vorna's own, by every command that reads audio, while the files beside
// it are still measured; none crashes a command or costs it gigabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

void Put32(std::string *out, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>(v >> (big ? 24 - 8 * i : 8 * i));
}

class HostileFileCli : public AudioDir {
 protected:
  // A 16-bit mono WAV that states `rate` Hz, with a second of samples.
  std::string WavAt(const std::string &name, uint32_t rate) const {
    const std::vector<float> tone = Sine(-20, 440, 8000, 1, 1);
    const std::string path = Write(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, tone);
    std::string bytes = Slurp(path);
    const size_t fmt = bytes.find("fmt ") + 8;
    std::string field;
    Put32(&field, rate, false);
    bytes.replace(fmt + 4, 4, field);
    Put32(&(field = ""), rate * 2, false);
    bytes.replace(fmt + 8, 4, field);  // bytes per second
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // A FLAC whose STREAMINFO is followed by `count` empty PADDING blocks.
  std::string FlacOfBlocks(const std::string &name, size_t count) const {
    const std::string path =
        Write(name, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, Sine(-20, 440, 8000, 1, 1));
    const std::string bytes = Slurp(path);
    size_t at = 4;
    std::string blocks;
    for (bool last = false; !last;) {
      last = (static_cast<uint8_t>(bytes[at]) & 0x80) != 0;
      const size_t size = (static_cast<uint8_t>(bytes[at + 1]) << 16) |
                          (static_cast<uint8_t>(bytes[at + 2]) << 8) |
                          static_cast<uint8_t>(bytes[at + 3]);
      blocks += static_cast<char>(bytes[at] & 0x7f);
      blocks += bytes.substr(at + 1, 3 + size);
      at += 4 + size;
    }
    for (size_t i = 0; i < count; ++i) blocks += std::string(i + 1 == count ? "\x81" : "\x01") + std::string(3, '\0');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "fLaC" << blocks << bytes.substr(at);
    return path;
  }

  // An MP3 behind an ID3v2.3 tag of `count` empty TXXX frames.
  std::string Mp3BehindFrames(const std::string &name, size_t count) const {
    const std::string path = Write(name, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000,
                                   Sine(-20, 440, 8000, 1, 1));
    std::string frames;
    for (size_t i = 0; i < count; ++i) frames += std::string("TXXX\0\0\0\2\0\0\0\0", 12);
    std::string tag = std::string("ID3\3\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((frames.size() >> shift) & 0x7f);
    const std::string audio = Slurp(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << tag << frames << audio;
    return path;
  }
};

TEST_F(HostileFileCli, RefusedByNameInEveryCommandWhileOthersAreMeasured) {
  struct Case {
    std::string path;
    const char *message;
    bool metadata;  // refused by gain at any gain, not only by --normalize's meter
  };
  const Case cases[] = {
      {WavAt("two-hertz.wav", 2), "declares a sample rate of 2 Hz", false},
      {WavAt("seven-khz.wav", 7999), "declares a sample rate of 7999 Hz", false},
      {WavAt("too-fast.wav", 900000), "declares a sample rate of 900000 Hz", false},
      {FlacOfBlocks("blocks.flac", 5000), "has over 4096 FLAC metadata blocks", true},
      {Mp3BehindFrames("frames.mp3", 70000), "has an ID3v2 tag with a frame count of over 65536", true},
  };
  const std::string good = Write("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                                 Sine(-20, 440, 8000, 2, 1));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const CliOutcome alone = RunVorna("loudness " + c.path);
    EXPECT_EQ(alone.code, 2);
    EXPECT_NE(alone.err.find("'" + c.path + "' " + c.message), std::string::npos) << alone.err;

    const CliOutcome beside = RunVorna("loudness --json " + good + " " + c.path);
    EXPECT_EQ(beside.code, 2);
    EXPECT_NE(beside.out.find("\"integrated_lufs\": -"), std::string::npos) << beside.out;

    for (const char *how : {"--normalize", "--db -1"}) {
      if (!c.metadata && std::string(how) == "--db -1") continue;
      const CliOutcome gain = RunVorna(std::string("gain ") + how + " " + c.path + " " + P("out.wav"));
      EXPECT_EQ(gain.code, 2) << how;
      EXPECT_NE(gain.err.find(c.message), std::string::npos) << how << ": " << gain.err;
      EXPECT_FALSE(fs::exists(P("out.wav"))) << how;
    }
  }

  // A scan skips them all with their reasons and measures the good file;
  // also an M4A of atoms nested 200000 deep, which TagLib would read by
  // recursion to the end of its stack.
  fs::create_directory(P("music"));
  {
    std::string deep = std::string("\0\0\0\x14" "ftypM4A \0\0\0\0M4A ", 20);
    for (uint32_t size = 8 * 200000; size > 0; size -= 8) Put32(&deep, size, true), deep += "moov";
    std::ofstream(P("music/deep.m4a"), std::ios::binary) << deep;
  }
  for (const Case &c : cases) fs::rename(c.path, P("music/" + fs::path(c.path).filename().string()));
  fs::rename(good, P("music/good.wav"));
  const CliOutcome scan = RunVorna("scan --loudness --db " + P("lib.db") + " " + P("music"));
  EXPECT_EQ(scan.code, 1) << scan.err;
  for (const Case &c : cases) EXPECT_NE(scan.err.find(c.message), std::string::npos) << scan.err;
  EXPECT_NE(scan.err.find("deep.m4a: has MP4 atoms nested to a depth of over 32"),
            std::string::npos) << scan.err;
  EXPECT_NE(scan.out.find("1 measured"), std::string::npos) << scan.out;
}

// libsndfile's SDS reader prints a damaged block's first bytes on stdout,
// where `gain -o -` writes its audio and loudness its table. A damaged
// sample dump leaves stdout holding audio only (or nothing), its fault on
// stderr; an intact one is still measured and gained in its own format.
TEST_F(HostileFileCli, DamagedSampleDumpKeepsStdoutForTheOutput) {
  const std::string intact =
      Write("intact.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1, 8000, Sine(-20, 440, 8000, 1, 1));
  std::string bytes = Slurp(intact);
  const size_t second_block = 21 + 127;  // after the dump header and one data packet
  bytes[second_block] = 0, bytes[second_block + 1] = 0x11;
  const std::string damaged = P("damaged.sds");
  std::ofstream(damaged, std::ios::binary) << bytes;

  const CliOutcome stream = RunVorna("gain --db -1 --format flac " + damaged + " -");
  EXPECT_EQ(stream.code, 2) << stream.err;
  EXPECT_TRUE(stream.out.empty() || stream.out.rfind("fLaC", 0) == 0);
  EXPECT_EQ(stream.out.find("Error"), std::string::npos);
  EXPECT_NE(stream.err.find("'" + damaged + "' is damaged"), std::string::npos) << stream.err;

  const CliOutcome table = RunVorna("loudness " + intact + " " + damaged);
  EXPECT_EQ(table.code, 2) << table.err;
  EXPECT_EQ(table.out.find("Error"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("intact.sds"), std::string::npos) << table.out;

  const CliOutcome gained = RunVorna("gain --db -1 --in-place " + intact);
  EXPECT_EQ(gained.code, 0) << gained.err;
  SF_INFO info{};
  SNDFILE *f = sf_open(intact.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.format, SF_FORMAT_SDS | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.frames, 8000);
}

}  // namespace
}  // namespace vorna_test
