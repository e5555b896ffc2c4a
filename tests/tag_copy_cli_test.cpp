// `vorna gain` keeps what a music file carries besides its samples: every
// tag and picture into OUT of the same format as stored (multi-valued
// fields, non-ASCII text, a Vorbis comment key's own case), across formats
// as TagLib's property map carries them, with what cannot go named; and it
// leaves lossy files alone unless told to encode them again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "tagged_fixture.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class TagCopyCli : public AudioDir {};

bool IsLossy(const std::string &ext) { return ext == "mp3" || ext == "ogg" || ext == "opus"; }

// IN's tags as they should read after a gain of -3 dB: the ReplayGain
// values shifted by it, everything else the same.
TagSnapshot AfterMinus3Db(TagSnapshot s) {
  s.properties["REPLAYGAIN_TRACK_GAIN"] = {"2.00 dB"};
  s.properties["REPLAYGAIN_TRACK_PEAK"] = {"0.353973"};
  return s;
}

void ExpectSameTags(const TagSnapshot &want, const std::string &path) {
  const TagSnapshot got = ReadTags(path);
  EXPECT_EQ(got.properties, want.properties);
  EXPECT_EQ(got.pictures, want.pictures);
}

TEST_F(TagCopyCli, SameFormatKeepsEveryTagAndPictureAsStored) {
  for (const std::string ext : {"flac", "ogg", "opus", "mp3", "wav", "aiff"}) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(ext + (in_place ? " in place" : " IN OUT"));
      const std::string in = WriteTagged(P("in." + ext));
      const TagSnapshot before = ReadTags(in);
      ASSERT_EQ(before.pictures.size(), 2u);
      ASSERT_EQ(before.properties.at("ARTIST").size(), 2u);
      const std::string out = in_place ? in : P("out." + ext);
      std::string args = "gain --db -3 ";
      if (IsLossy(ext)) args += "--reencode ";
      if (in_place) {
        args += "--in-place " + in;
      } else {
        args += in + " " + out;
      }
      const CliOutcome r = RunVorna(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err.find("has no place"), std::string::npos) << r.err;
      ExpectSameTags(AfterMinus3Db(before), out);
      if (ext == "flac" || ext == "ogg" || ext == "opus") {
        EXPECT_NE(Slurp(out).find("AlbumArtist=Café Ensemble"), std::string::npos)
            << "the key's own case";
      }
    }
  }
}

TEST_F(TagCopyCli, AcrossFormatsGoesThroughThePropertyMap) {
  struct Case {
    const char *in, *out, *options;
  };
  const Case cases[] = {
      {"in.flac", "out.ogg", "--format vorbis "}, {"in.flac", "out.mp3", ""},
      {"in.flac", "out.wav", ""},                 {"in.flac", "out.aiff", ""},
      {"in.wav", "out.flac", ""},                 {"in.aiff", "out.wav", ""},
      {"in.mp3", "out.flac", "--reencode --format pcm16 "},
      {"in.opus", "out.flac", "--reencode --format pcm16 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
    const std::string in = WriteTagged(P(c.in));
    const TagSnapshot before = ReadTags(in);
    const CliOutcome r = RunVorna("gain --db -3 " + std::string(c.options) + in + " " + P(c.out));
    ASSERT_EQ(r.code, 0) << r.err;
    // The fixture's PRIV frame is the one thing only ID3v2 holds.
    const auto id3 = [](const std::string &name) {
      return name.ends_with(".mp3") || name.ends_with(".wav") || name.ends_with(".aiff");
    };
    if (id3(c.in) && !id3(c.out)) {
      EXPECT_TRUE(r.err.ends_with("': PRIV\n")) << r.err;
    } else {
      EXPECT_EQ(r.err.find("has no place"), std::string::npos) << r.err;
    }
    ExpectSameTags(AfterMinus3Db(before), P(c.out));
    fs::remove(in);
    fs::remove(P(c.out));
  }
}

TEST_F(TagCopyCli, WhatOutCannotHoldIsNamed) {
  const std::string in = WriteTagged(P("in.flac"));
  // CAF keeps only libsndfile's strings: one value each, no MusicBrainz,
  // no pictures.
  const CliOutcome r = RunVorna("gain --db -3 " + in + " " + P("out.caf"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(P("out.caf") + "' has no place for these tags of"), std::string::npos)
      << r.err;
  for (const char *name : {"MUSICBRAINZ_TRACKID", "ARTIST", "2 pictures"})
    EXPECT_NE(r.err.find(name), std::string::npos) << name << " in " << r.err;
  EXPECT_EQ(r.err.find("TITLE"), std::string::npos) << "the title did arrive: " << r.err;

  // A stream takes no tags at all.
  const CliOutcome stream = RunVorna("gain --db -3 " + in + " -");
  ASSERT_EQ(stream.code, 0) << stream.err;
  EXPECT_NE(stream.err.find("standard output has no place for these tags of"), std::string::npos)
      << stream.err;
  EXPECT_NE(stream.err.find("TITLE"), std::string::npos) << stream.err;

  // An ID3v2 frame with no property name has no place in a Vorbis comment.
  const std::string mp3 = WriteTagged(P("in.mp3"));
  const CliOutcome to_flac = RunVorna("gain --reencode --format pcm16 --db -3 " + mp3 + " " + P("out.flac"));
  ASSERT_EQ(to_flac.code, 0) << to_flac.err;
  EXPECT_NE(to_flac.err.find("has no place for these tags of"), std::string::npos) << to_flac.err;
  EXPECT_NE(to_flac.err.find("PRIV"), std::string::npos) << to_flac.err;
  EXPECT_EQ(to_flac.err.find("APIC"), std::string::npos) << "pictures do arrive: " << to_flac.err;
}

TEST_F(TagCopyCli, LossyInputIsRefusedUnlessReencodeIsGiven) {
  for (const std::string ext : {"mp3", "ogg", "opus"}) {
    SCOPED_TRACE(ext);
    const std::string in = WriteTagged(P("in." + ext));
    const std::string bytes = Slurp(in);
    for (const std::string &how : {in + " " + P("out.flac"), "--in-place " + in}) {
      // MP3 and Opus in place take a lossless gain instead.
      if (ext != "ogg" && how.rfind("--in-place", 0) == 0) continue;
      const CliOutcome r = RunVorna("gain --db -3 " + how);
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("would lose quality"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("vorna loudness --tag '" + in + "'"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--reencode"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(P("out.flac")));
      EXPECT_EQ(Slurp(in), bytes);
    }
  }
}

// The average bitrate TagLib reads, in kb/s.
int Kbps(const std::string &path) {
  TagLib::FileRef ref(path.c_str(), true);
  return ref.isNull() || !ref.audioProperties() ? 0 : ref.audioProperties()->bitrate();
}

TEST_F(TagCopyCli, ReencodeKeepsTheRateInWasMadeAt) {
  struct Case {
    const char *name;
    int format, mode;
    double level;
    double tolerance;  // kb/s
  };
  // 192 kb/s constant MP3 and Opus aimed at 96 kb/s, as libsndfile makes them.
  const Case cases[] = {
      {"cbr.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, SF_BITRATE_MODE_CONSTANT,
       (320.0 - 192.5) / 288, 2},
      {"vbr.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, -1, 1 - (48000.0 - 6000) / 250000, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int rate = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? 48000 : 44100;
    SF_INFO info{};
    info.format = c.format;
    info.channels = 2;
    info.samplerate = rate;
    SNDFILE *f = sf_open(P(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    int mode = c.mode;
    if (mode >= 0) sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = c.level;
    ASSERT_EQ(sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level), SF_TRUE);
    // Noise, so the encoders spend what they are allowed.
    std::vector<float> noise(static_cast<size_t>(rate) * 4 * 2);
    uint32_t x = 12345;
    for (float &v : noise) v = static_cast<float>((x = x * 1664525 + 1013904223) >> 8) / 16777216.0f * 0.5f - 0.25f;
    sf_writef_float(f, noise.data(), static_cast<sf_count_t>(noise.size() / 2));
    sf_close(f);
    const std::string out = P(std::string("out_") + c.name);
    const CliOutcome r = RunVorna("gain --reencode --db -3 " + P(c.name) + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("it came out at"), std::string::npos) << "says what it kept: " << r.err;
    const int in_kbps = Kbps(P(c.name)), out_kbps = Kbps(out);
    EXPECT_GT(in_kbps, 0);
    EXPECT_NEAR(out_kbps, in_kbps, c.tolerance) << r.err;
  }
}

}  // namespace
}  // namespace vorna_test
