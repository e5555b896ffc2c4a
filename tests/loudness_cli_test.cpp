// `vorna loudness` and `vorna gain --normalize` on files made here: known
// levels measure as BS.1770 says, the command's spans and album gate as one
// pass of libebur128 would, and files it cannot measure are named.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio/true_peak.h"
#include "audio_fixture.h"
#include "cli_runner.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The number `key` holds in the JSON object that follows `after` (a file's
// name, or "album"); NaN for null.
double Field(const std::string &json, const std::string &after, const std::string &key) {
  const size_t object = json.find("\"" + after + "\"");
  const size_t at = json.find("\"" + key + "\": ", object);
  if (object == std::string::npos || at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " after " << after << " in " << json;
    return std::numeric_limits<double>::quiet_NaN();
  }
  const char *value = json.c_str() + at + key.size() + 4;
  if (std::string_view(value).starts_with("null")) return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(value, nullptr);
}

// One pass of libebur128 over each file, the album gated over them all,
// and one pass of the true-peak meter.
struct Reference {
  std::vector<double> integrated, range, peak_db;
  double album;
};

Reference MeasureOnce(const std::vector<std::string> &paths) {
  Reference r{};
  std::vector<ebur128_state *> states;
  for (const std::string &path : paths) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    ebur128_state *s = ebur128_init(static_cast<unsigned>(info.channels),
                                    static_cast<unsigned long>(info.samplerate),
                                    EBUR128_MODE_I | EBUR128_MODE_LRA);
    Tormel::Vorna::Core::Audio::TruePeakMeter peak;
    peak.Start(static_cast<unsigned>(info.channels));
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;) {
      ebur128_add_frames_float(s, block.data(), static_cast<size_t>(n));
      peak.Add(block.data(), static_cast<size_t>(n));
    }
    peak.Finish();
    sf_close(f);
    double v;
    ebur128_loudness_global(s, &v), r.integrated.push_back(v);
    ebur128_loudness_range(s, &v), r.range.push_back(v);
    r.peak_db.push_back(20 * std::log10(peak.Peak()));
    states.push_back(s);
  }
  ebur128_loudness_global_multiple(states.data(), states.size(), &r.album);
  for (ebur128_state *s : states) ebur128_destroy(&s);
  return r;
}

class LoudnessCli : public AudioDir {
 protected:
  CliOutcome Json(const std::string &files) const { return RunVorna("loudness --json " + files); }
};

// BS.1770 sets a 997 Hz sine's loudness to its level in each channel
// counted: a stereo sine at -20 dBFS is -20 LUFS, a mono one 3 LU lower.
TEST_F(LoudnessCli, SineOfKnownLevelMeasuresItsLoudness) {
  struct Case {
    int channels, rate;
    double dbfs, lufs;
  };
  const Case cases[] = {{2, 48000, -20, -20.0}, {1, 44100, -20, -23.01}, {2, 44100, -6, -6.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channel(s) at " + std::to_string(c.dbfs));
    const std::string path =
        Write("sine.wav", kWavFloat, c.channels, c.rate, Sine(c.dbfs, 997, c.rate, 10, c.channels));
    const CliOutcome r = Json(path);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no terminal: no progress bar
    const double integrated = Field(r.out, path, "integrated_lufs");
    EXPECT_NEAR(integrated, c.lufs, 0.1);
    EXPECT_NEAR(Field(r.out, path, "true_peak_dbtp"), c.dbfs, 0.1);
    EXPECT_NEAR(Field(r.out, path, "loudness_range_lu"), 0, 0.1);
    EXPECT_NEAR(Field(r.out, path, "track_gain_db"), -18 - integrated, 0.011);
    EXPECT_EQ(r.out.find("\"album\""), std::string::npos) << "one file has no album";
  }
}

// A long file with changing levels (measured in spans wherever there is
// more than one core) and a short one beside it: each file and the album
// agree with one pass of libebur128 over the same audio.
TEST_F(LoudnessCli, SpansAndAlbumGateAsOnePassWould) {
  const int rate = 8000;  // low, to keep the reference pass cheap under valgrind
  std::vector<float> varied;
  const double levels[] = {-30, -12, -20, -45, -8, -25, -16, -60};
  for (int step = 0; step < 40; ++step) {
    const std::vector<float> part = Sine(levels[step % 8], 200 + 97 * step, rate, 5, 1);
    varied.insert(varied.end(), part.begin(), part.end());
  }
  const std::string a = Write("long.wav", kWav16, 1, rate, varied);
  const std::string b = Write("short.wav", kWav16, 1, rate, Sine(-25, 440, rate, 10, 1));

  const CliOutcome r = Json(a + " " + b);
  ASSERT_EQ(r.code, 0) << r.err;
  const Reference want = MeasureOnce({a, b});
  const std::string names[] = {a, b};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_NEAR(Field(r.out, names[i], "integrated_lufs"), want.integrated[i], 0.015);
    EXPECT_NEAR(Field(r.out, names[i], "loudness_range_lu"), want.range[i], 0.1);
    EXPECT_NEAR(Field(r.out, names[i], "true_peak_dbtp"), want.peak_db[i], 0.015);
  }
  EXPECT_NEAR(Field(r.out, "album", "integrated_lufs"), want.album, 0.015);
  EXPECT_NEAR(Field(r.out, "album", "album_gain_db"), -18 - want.album, 0.015);
}

TEST_F(LoudnessCli, SilenceMeasuresAsSilentAndNormalizeRefusesIt) {
  const std::string silent = Write("silent.wav", kWav16, 2, 44100, std::vector<float>(2 * 88200));
  const CliOutcome table = RunVorna("loudness " + silent);
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_NE(table.out.find("-inf LUFS (silent)"), std::string::npos) << table.out;

  const CliOutcome json = Json(silent);
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"integrated_lufs\": null"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"track_gain_db\": null"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"silent\": true"), std::string::npos) << json.out;

  const CliOutcome gain = RunVorna("gain --normalize " + silent + " " + P("out.wav"));
  EXPECT_EQ(gain.code, 2);
  EXPECT_NE(gain.err.find("is silent"), std::string::npos) << gain.err;
  EXPECT_FALSE(fs::exists(P("out.wav")));
}

// Each refusal names the file, exits 2 and leaves no OUT; beside a file
// that does measure, that one is still reported, without album values.
TEST_F(LoudnessCli, FilesItCannotMeasureAreNamedAndExitTwo) {
  const std::string good = Write("good.wav", kWav16, 1, 8000, Sine(-20, 440, 8000, 2, 1));
  Write("empty.wav", kWav16, 1, 8000, {});
  const std::vector<float> tone = Sine(-20, 440, 8000, 4, 1);
  for (const char *name : {"cut.wav", "cut.flac"}) {
    const std::string path = Write(name, std::string(name).ends_with("flac")
                                             ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                             : kWav16,
                                   1, 8000, tone);
    fs::resize_file(path, fs::file_size(path) / 2);
  }
  std::ofstream(P("notes.txt")) << "not audio, just text\n";
  const double good_lufs = MeasureOnce({good}).integrated[0];
  struct Case {
    const char *name, *message;
  };
  const Case cases[] = {
      {"empty.wav", "holds no audio (0 frames)"}, {"cut.wav", "is truncated"},
      {"cut.flac", "is truncated"},               {"notes.txt", "is not an audio format vorna reads"},
      {"missing.wav", "No such file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    const CliOutcome alone = RunVorna("loudness " + path);
    EXPECT_EQ(alone.code, 2);
    EXPECT_NE(alone.err.find("'" + path + "'"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find(c.message), std::string::npos) << alone.err;

    const CliOutcome beside = Json(good + " " + path);
    EXPECT_EQ(beside.code, 2);
    EXPECT_NEAR(Field(beside.out, good, "integrated_lufs"), good_lufs, 0.01);
    EXPECT_EQ(beside.out.find("\"album\""), std::string::npos) << beside.out;

    const CliOutcome gain = RunVorna("gain --normalize " + path + " " + P("out.wav"));
    EXPECT_EQ(gain.code, 2);
    EXPECT_NE(gain.err.find(c.message), std::string::npos) << gain.err;
    EXPECT_FALSE(fs::exists(P("out.wav")));
  }
}

TEST_F(LoudnessCli, NormalizeBringsTheFileToTheTarget) {
  const std::string in = Write("in.wav", kWav16, 2, 44100, Sine(-31, 1000, 44100, 8, 2));
  struct Case {
    const char *target_option;
    double target;
  };
  const Case cases[] = {{"", -18}, {"--target -23 ", -23}, {"--target=-9.5 ", -9.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    const CliOutcome r =
        RunVorna("gain --normalize " + std::string(c.target_option) + in + " " + P("out.flac"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("applied +"), std::string::npos) << r.out;
    EXPECT_EQ(Info("out.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const CliOutcome after = Json(P("out.flac"));
    EXPECT_NEAR(Field(after.out, P("out.flac"), "integrated_lufs"), c.target, 0.1);
  }
}

// A quiet tone with loud clicks: bringing it to -10 LUFS would push the
// true peak past full scale (kept: the output is float); --no-clip stops
// the gain where the peak reaches -1 dBTP, and says so.
TEST_F(LoudnessCli, NoClipKeepsTheTruePeakAtMinusOneDbtp) {
  std::vector<float> clicks = Sine(-24, 440, 48000, 6, 2);
  for (size_t at = 0; at + 960 < clicks.size(); at += 96000)
    for (size_t i = 0; i < 960; ++i) clicks[at + i] = 0.5f * ((i / 4) % 2 ? 1 : -1);
  const std::string in = Write("clicks.wav", kWavFloat, 2, 48000, clicks);

  const CliOutcome loose = RunVorna("gain --normalize --target -10 " + in + " " + P("loose.wav"));
  ASSERT_EQ(loose.code, 0) << loose.err;
  const CliOutcome guarded =
      RunVorna("gain --normalize --target -10 --no-clip " + in + " " + P("guarded.wav"));
  ASSERT_EQ(guarded.code, 0) << guarded.err;
  EXPECT_NE(guarded.out.find("--no-clip keeps the true peak at -1 dBTP"), std::string::npos)
      << guarded.out;

  const CliOutcome r = Json(P("loose.wav") + " " + P("guarded.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NEAR(Field(r.out, P("loose.wav"), "integrated_lufs"), -10, 0.1);
  EXPECT_GT(Field(r.out, P("loose.wav"), "true_peak_dbtp"), 0);
  EXPECT_LE(Field(r.out, P("guarded.wav"), "true_peak_dbtp"), -1.0);
  EXPECT_GT(Field(r.out, P("guarded.wav"), "true_peak_dbtp"), -1.3);
  EXPECT_LT(Field(r.out, P("guarded.wav"), "integrated_lufs"), -10.5);
}

}  // namespace
}  // namespace vorna_test
