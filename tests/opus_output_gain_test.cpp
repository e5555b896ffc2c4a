// Lossless gain on Opus: `vorna gain` moves the ID header's output gain by
// the nearest 1/256 dB, moves the R128 comments the other way, keeps every
// audio packet byte for byte, and leaves valid, consecutively numbered
// pages (the comment packet, with pictures, spans several); what it cannot
// change safely it refuses, leaving the file as it was.
#include "media/opus_output_gain.h"

#include <gtest/gtest.h>
#include <taglib/opusfile.h>
#include <taglib/xiphcomment.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "tagged_fixture.h"
#include "temp_dir.h"

namespace Media = Tormel::Vorna::Core::Media;

namespace vorna_test {
namespace {

uint32_t Le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Every page's checksum and number, in order; the header's output gain.
struct Pages {
  bool valid = true;
  size_t count = 0;
  int output_gain = 0;
};
Pages Walk(const std::string &s) {
  Pages r;
  size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 27 || s.compare(at, 4, "OggS") != 0) return {false};
    const size_t segments = static_cast<unsigned char>(s[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(s[at + 27 + i]);
    const size_t size = 27 + segments + body;
    if (s.size() - at < size) return {false};
    const auto *page = reinterpret_cast<const unsigned char *>(s.data() + at);
    if (Media::OggPageCrc({page, size}) != Le32(s, at + 22) || Le32(s, at + 18) != r.count)
      return {false};
    if (r.count == 0)
      r.output_gain = static_cast<int16_t>(static_cast<unsigned char>(s[at + 27 + segments + 16]) |
                                           static_cast<unsigned char>(s[at + 27 + segments + 17]) << 8);
    ++r.count;
    at += size;
  }
  return r;
}

std::vector<std::string> AudioPackets(const std::string &path) {
  TagLib::Ogg::Opus::File f(path.c_str());
  std::vector<std::string> out;
  for (unsigned i = 2;; ++i) {
    const TagLib::ByteVector p = f.packet(i);
    if (p.isEmpty()) break;
    out.emplace_back(p.data(), p.size());
  }
  return out;
}

std::string Field(const std::string &path, const char *key) {
  TagLib::Ogg::Opus::File f(path.c_str());
  const auto &fields = f.tag()->fieldListMap();
  const auto it = fields.find(key);
  return it == fields.end() || it->second.isEmpty() ? "" : it->second.front().to8Bit(true);
}

class OpusOutputGain : public TempDirTest {
 protected:
  std::string P(const char *name) const { return (dir_ / name).string(); }

  // A tagged Opus file (two pictures: a comment over several pages) with
  // R128 gains, the album one spelt in lower case as some taggers do.
  std::string MakeOpus() {
    const std::string path = WriteTagged(P("in.opus"));
    TagLib::Ogg::Opus::File f(path.c_str());
    f.tag()->addField("R128_TRACK_GAIN", "-512");
    f.tag()->addField("r128_album_gain", "100");
    EXPECT_TRUE(f.save());
    return path;
  }
};

TEST_F(OpusOutputGain, HeaderGainAndR128TagsMoveAndTheAudioStays) {
  const std::string in = MakeOpus();
  ASSERT_TRUE(Walk(Slurp(in)).valid);
  const std::vector<std::string> audio = AudioPackets(in);
  ASSERT_GT(audio.size(), 10u);

  // -3.1 dB is -793.6 steps of 1/256 dB: -794.
  const CliOutcome r = RunVorna("gain --db -3.1 " + in + " " + P("out.opus"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("-3.10 dB"), std::string::npos) << r.err;
  const Pages pages = Walk(Slurp(P("out.opus")));
  EXPECT_TRUE(pages.valid);
  EXPECT_EQ(pages.output_gain, -794);
  EXPECT_EQ(Field(P("out.opus"), "R128_TRACK_GAIN"), "282");
  EXPECT_EQ(Field(P("out.opus"), "R128_ALBUM_GAIN"), "894");
  EXPECT_EQ(Field(P("out.opus"), "TITLE"), Field(in, "TITLE"));
  EXPECT_EQ(AudioPackets(P("out.opus")), audio);

  // In place and back: the header and the tags as they were.
  const CliOutcome back = RunVorna("gain --db 3.1 --in-place " + P("out.opus"));
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(Walk(Slurp(P("out.opus"))).output_gain, 0);
  EXPECT_EQ(Field(P("out.opus"), "R128_TRACK_GAIN"), "-512");
  EXPECT_EQ(AudioPackets(P("out.opus")), audio);
}

TEST_F(OpusOutputGain, WhatCannotBeChangedSafelyIsRefusedAndLeftAsItWas) {
  const std::string in = MakeOpus();
  const std::string bytes = Slurp(in);
  std::string damaged = bytes;
  damaged[damaged.size() - 100] ^= 0x40;  // inside the last audio page
  std::string cut = bytes.substr(0, bytes.size() - 7);
  std::string two = bytes + bytes;  // a chained file
  struct Case {
    const char *name;
    std::string bytes, args, says;
  };
  const Case cases[] = {
      {"damaged page", damaged, "--db -3", "checksum is wrong"},
      {"cut short", cut, "--db -3", "cut short"},
      {"chained", two, "--db -3", "more than one Ogg stream"},
      {"beyond the header's range", bytes, "--db 200", "+-128 dB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(P("x.opus"), std::ios::binary) << c.bytes;
    const CliOutcome r = RunVorna("gain " + c.args + " --in-place " + P("x.opus"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(P("x.opus")), c.bytes);
  }
}

}  // namespace
}  // namespace vorna_test
