// Which format `vorna gain` writes: OUT's extension (or --format) picks the
// container, IN's encoding is kept where that container holds it, and a
// container that cannot hold it is refused before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

class GainFormatCli : public AudioDir {};

// The highest absolute sample of `name`, read back through libsndfile.
double Peak(const std::string &path) {
  // Returns -1 when the file cannot be opened. No real peak is negative, so the comparison in the
  // calling test then fails.
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  double peak = 0;
  for (float v : all) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

TEST_F(GainFormatCli, NameOrFormatPicksTheContainerAndInputsEncodingIsKept) {
  const std::vector<float> tone = Sine(-6, 440, 44100, 1, 2);
  Write("pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, tone);
  Write("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, tone);
  Write("pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 44100, tone);
  // A format of 0 marks a row that must be refused. The options end in a space because they are
  // put directly in front of the input's path.
  struct Case {
    const char *in, *options, *out;
    int format;
  };
  // The rows show that the extension's case does not matter, that --format wins over the extension
  // (out.flac then holds a WAV), that it also serves a name with no known extension, and that both
  // "--format X" and "--format=X" are read.
  const Case cases[] = {
      {"pcm16.wav", "", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"pcm16.wav", "", "OUT.AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"pcm24.aiff", "", "out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"pcm24.aiff", "", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"float.wav", "", "out.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {"float.wav", "--format pcm24 ", "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"pcm16.wav", "--format wav ", "out.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"pcm16.wav", "--format=w64:float ", "out.bin", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"pcm16.wav", "", "out.ogg", 0},  // PCM in Ogg: libsndfile writes Vorbis or Opus there
      {"pcm16.wav", "--format vorbis ", "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + c.options + c.out);
    // Several rows share an output name. Removing the earlier file means that what is found
    // afterwards, or found missing, comes from this row's run.
    fs::remove(P(c.out));
    const CliOutcome r =
        RunVorna("gain --db -6 " + std::string(c.options) + P(c.in) + " " + P(c.out));
    if (c.format == 0) {
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("Ogg cannot hold the 16-bit PCM samples of its input"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("vorbis"), std::string::npos) << "names what it holds: " << r.err;
      EXPECT_FALSE(fs::exists(P(c.out)));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    const SF_INFO info = Info(c.out);
    // The masks drop the byte order bits and leave container and encoding, which is all the table
    // states.
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    // -6 dB of a -6 dBFS tone, whatever the container (lossy Vorbis loosely).
    EXPECT_NEAR(Peak(P(c.out)), std::pow(10.0, -12.0 / 20),
                (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? 0.05 : 0.002);
  }
}

TEST_F(GainFormatCli, RefusesFormatsItCannotTellOrUse) {
  Write("float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, Sine(-6, 440, 8000, 1, 1));
  struct Case {
    const char *options, *out, *message;
  };
  // The first and fifth rows differ in where the float encoding comes from: kept from the input,
  // or asked for by --format. The message says "of its input" only for the former.
  const Case cases[] = {
      {"", "out.flac", "FLAC cannot hold the 32-bit float samples of its input"},
      {"", "out", "cannot tell an audio format from the name"},
      {"", "out.xyz", "cannot tell an audio format from the name"},
      {"", "out.m4a", "names MP4, which vorna reads but does not write: name OUT .flac"},
      {"--format flac:float ", "out.flac", "FLAC cannot hold 32-bit float samples"},
      {"--format mp4 ", "out.flac", "'mp4' is neither a container"},
      {"--format wav:pcm12 ", "out.wav", "unknown encoding 'pcm12'"},
      // libsndfile's format check passes MP3 in WAV, which it cannot write.
      {"--format wav:mp3 ", "out.wav", "WAV cannot hold MPEG Layer III samples"},
      // libsndfile's ALAC encoder overflows its heap buffers at 24 bits.
      {"--format caf:alac24 ", "out.caf", "ALAC is read but not written"},
      {"--format alac16 ", "out.caf", "ALAC is read but not written"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + c.out);
    const CliOutcome r =
        RunVorna("gain --db -1 " + std::string(c.options) + P("float.wav") + " " + P(c.out));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Each row must be refused without creating its output, so names can repeat here with no
    // clean-up between rows.
    EXPECT_FALSE(fs::exists(P(c.out)));
  }
}

TEST_F(GainFormatCli, InPlaceKeepsTheInputsFormat) {
  const std::string path =
      Write("take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 48000, Sine(-6, 440, 48000, 1, 1));
  // Neither an output name nor --format is given, so container and encoding can come only from the
  // input.
  const CliOutcome r = RunVorna("gain --db -6 --in-place " + path);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Info("take.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  // The tone started at a peak of about 0.501, so about 0.251 shows that the gain was applied and
  // the file was not just left as it was.
  EXPECT_NEAR(Peak(path), std::pow(10.0, -12.0 / 20), 0.002);
}

}  // namespace
}  // namespace vorna_test
