// The file gain as a host calls it (Files::GainFile, and vorna_gain_file
// over it): the samples ApplyGain makes, the loudness a normalising gain
// reaches, progress in its two stages, cancelling and refusals that leave
// nothing behind, and the C ABI's struct checks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixture.h"
#include "ext/vornahelper_files.h"
#include "host/music_files.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
namespace files = Tormel::Vorna::Core::Files;

// Returns the interleaved samples and fills *info. ASSERT cannot be used in a function that
// returns a value, so a failed open is recorded by EXPECT and gives an empty vector.
std::vector<float> ReadAll(const std::string &path, SF_INFO *info) {
  *info = {};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return {};
  std::vector<float> out(static_cast<size_t>(info->frames * info->channels));
  // Counts in frames, not samples, which is why the buffer above is sized frames times channels.
  sf_readf_float(f, out.data(), info->frames);
  sf_close(f);
  return out;
}

// A zeroed C ABI struct with its size field filled in, as the library checks that field before it
// goes by the rest.
template <typename T>
T Sized() {
  T t{};
  t.size = sizeof(T);
  return t;
}

class GainFile : public AudioDir {
 protected:
  void SetUp() override {
    AudioDir::SetUp();
    // Three seconds of a stereo 997 Hz sine at -12 dBFS. With the tone in both channels its
    // integrated loudness is also about -12 LUFS, which the loudness tests rely on.
    in_ = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, Sine(-12, 997, 44100, 3, 2));
  }
  std::string in_;
};

TEST_F(GainFile, ScalesEverySampleAsApplyGainDoesIntoTheFormatOutsNameSays) {
  files::GainRequest g{in_, P("out.wav")};
  g.gain_db = -6;
  g.volume = 0.5;
  const files::GainReport r = files::GainFile(g);
  ASSERT_EQ(r.outcome, files::GainOutcome::kWritten) << r.error;
  // The report joins gain and volume in one figure: -6 dB and a volume of 0.5 (about -6.02 dB)
  // make about -12.02 dB.
  EXPECT_NEAR(r.applied_db, -6 + 20 * std::log10(0.5), 1e-12);
  EXPECT_FALSE(r.lossless);
  SF_INFO a, b;
  const std::vector<float> before = ReadAll(in_, &a), after = ReadAll(P("out.wav"), &b);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(b.format, a.format);
  // Worked out in double and rounded to float once, about 0.2506. The comparison below is exact,
  // so rounding the two parts separately could break it.
  const float factor = static_cast<float>(std::pow(10.0, -6 / 20.0) * 0.5);
  // The stride is odd, so on interleaved stereo it checks left and right samples in turn.
  for (size_t i = 0; i < before.size(); i += 101) ASSERT_EQ(after[i], before[i] * factor) << i;
}

TEST_F(GainFile, NormalizingReachesTheTargetAndReportsBothStages) {
  files::GainRequest g{in_, P("level.flac")};
  g.normalize = true;
  g.target_lufs = -23;
  g.format = "pcm24";
  std::vector<files::Stage> stages;
  uint64_t last_done = 0, last_total = 0;
  // Adds a stage only when it differs from the last one, so many calls shrink to the order of
  // stages, and a return to an earlier stage would show as a third entry. The totals keep the
  // values of the last call.
  g.progress = [&](files::Stage s, uint64_t done, uint64_t total) {
    if (stages.empty() || stages.back() != s) stages.push_back(s);
    last_done = done, last_total = total;
  };
  const files::GainReport r = files::GainFile(g);
  ASSERT_EQ(r.outcome, files::GainOutcome::kWritten) << r.error;
  EXPECT_EQ(stages, (std::vector<files::Stage>{files::Stage::kMeasuring, files::Stage::kGaining}));
  EXPECT_EQ(last_done, last_total);
  // Progress counts frames: 3 s at 44100 Hz is 132300, whatever the number of channels.
  EXPECT_EQ(last_total, 3u * 44100);
  EXPECT_NEAR(r.before.integrated_lufs, -12, 0.05);
  // The gain is the target less the measured loudness, here about -23 + 12 = -11 dB. Nothing
  // limits it, so the applied and the wanted gain are equal.
  EXPECT_DOUBLE_EQ(r.applied_db, -23 - r.before.integrated_lufs);
  EXPECT_EQ(r.applied_db, r.wanted_db);
  EXPECT_EQ(Info("level.flac").format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  // Measures the written file afresh, so the target and the reported peak are checked against the
  // output itself.
  const files::LoudnessReport after = files::MeasureLoudness({P("level.flac")}, {});
  EXPECT_NEAR(after.tracks[0].loudness.integrated_lufs, -23, 0.01);
  EXPECT_NEAR(r.written_peak, after.tracks[0].loudness.true_peak, 1e-3);
}

TEST_F(GainFile, RefusalsAndCancellingLeaveNoOutput) {
  // Set before the call, so the cancellation does not depend on timing. The request holds a
  // pointer to it, and so does the copy in the table, so it has to outlive the loop.
  std::atomic<bool> cancel{true};
  files::GainRequest cancelled{in_, P("out.wav")};
  cancelled.gain_db = 3;
  cancelled.cancel = &cancel;
  const std::string mp3 = Write("in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100,
                                Sine(-12, 997, 44100, 1, 2));
  files::GainRequest unknown_format{in_, P("out.wav")};
  unknown_format.format = "nope";
  // A host's refusals name the request's fields, never the vorna command's flags.
  struct Case {
    files::GainRequest request;
    files::GainOutcome outcome;
    const char *says;
  } cases[] = {
      {{P("missing.wav"), P("out.wav")}, files::GainOutcome::kRefused, "No such file"},
      {{in_, P("out.ogg")}, files::GainOutcome::kRefused, "it holds with format: vorbis"},
      {{in_, in_}, files::GainOutcome::kRefused, "the input itself; set in_place to replace it"},
      {{mp3, P("out.wav")}, files::GainOutcome::kRefused, "or set reencode to re-encode it"},
      {unknown_format, files::GainOutcome::kRefused, "format: 'nope' is neither"},
      {{in_, ""}, files::GainOutcome::kRefused, "no output"},
      {cancelled, files::GainOutcome::kCancelled, "cancelled"},
  };
  for (const Case &c : cases) {
    const files::GainReport r = files::GainFile(c.request);
    EXPECT_EQ(r.outcome, c.outcome) << c.request.output << ": " << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    // The command's flags start with "--", so finding that in a message would mean its wording had
    // leaked to the host.
    EXPECT_EQ(r.error.find("--"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(P("out.wav")) || fs::exists(P("out.ogg")));
  }
  // The two entries are in.wav and in.mp3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
      << "no temporary left beside the target (nor beside the inputs)";
}

// A host's handler installed without SA_RESTART interrupts the gain's
// writes into a full pipe, again and again: each is taken up again, and the
// stream arrives whole.
TEST_F(GainFile, AStreamGoesOnThroughInterruptedWrites) {
  struct sigaction quiet = {}, old = {};
  // The handler does nothing; its arrival alone is what makes a blocked write return. The flags
  // stay zero from the initialiser, so SA_RESTART is off.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  files::GainRequest request;
  request.input = in_;
  // A stream has no file name to tell the container from, so the format is given by name.
  request.stream_fd = pipe_fds[1];
  request.format = "wav";
  request.gain_db = -1;
  // Taken before the reader starts, because pthread_self inside the lambda would name the reader,
  // and the signals have to reach the thread that calls GainFile.
  const pthread_t gainer = pthread_self();
  std::atomic<bool> writing{true};
  std::string received;
  std::thread reader([&] {
    std::vector<char> chunk(4096);
    for (;;) {
      // The first signal ends a write that has moved bytes (a short count);
      // the second finds the next one blocked on the full pipe with none.
      for (int i = 0; i < 2 && writing; ++i) {
        pthread_kill(gainer, SIGUSR1);
        usleep(100);
      }
      // Takes at most 4096 bytes a round, so the pipe soon fills again and the next signals find
      // the writer waiting.
      const ssize_t n = read(pipe_fds[0], chunk.data(), chunk.size());
      if (n <= 0) break;
      received.append(chunk.data(), static_cast<size_t>(n));
    }
  });
  const files::GainReport r = files::GainFile(request);
  // The order matters: first the signals stop, then closing the write end gives the reader its end
  // of file, and only then can join return. The old handler comes back last, since the default
  // action of a late SIGUSR1 would end the process.
  writing = false;
  close(pipe_fds[1]);
  reader.join();
  close(pipe_fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(r.outcome, files::GainOutcome::kWritten) << r.error;
  // 3 s of 2 float channels at 44.1 kHz behind a WAV header.
  EXPECT_GT(received.size(), 44100u * 3 * 2 * 4);
  EXPECT_EQ(received.rfind("RIFF", 0), 0u);
}

TEST_F(GainFile, TheCAbiGainsInPlaceAndSaysWhyItRefuses) {
  auto request = Sized<vorna_gain_request>();
  request.flags = VORNA_GAIN_IN_PLACE | VORNA_GAIN_NORMALIZE | VORNA_GAIN_NO_CLIP;
  request.input = in_.c_str();
  request.target_lufs = 0;  // a sine at -12 dBFS cannot get there under -1 dBTP
  int calls = 0;
  auto options = Sized<vorna_file_options>();
  options.user = &calls;
  // A C callback cannot capture, so the counter travels through options.user. Returning 0 lets the
  // gain go on.
  options.progress = [](void *user, int, uint64_t, uint64_t) {
    ++*static_cast<int *>(user);
    return 0;
  };
  auto r = Sized<vorna_gain_result>();
  ASSERT_EQ(vorna_gain_file(&request, &options, &r), VORNA_FILES_OK) << r.error;
  EXPECT_GT(calls, 0);
  EXPECT_NEAR(r.before.integrated_lufs, -12, 0.05);
  // From -12 to 0 LUFS takes 12 dB, which would lift the sine's peak to about 0 dBFS. The no-clip
  // flag holds the applied gain to about 11 dB.
  EXPECT_NEAR(r.wanted_db, 12, 0.05);
  EXPECT_LT(r.applied_db, r.wanted_db);
  EXPECT_LE(20 * std::log10(r.written_peak), -1.0);
  // The result owns its strings, so it is freed before r is used for the next call.
  vorna_gain_result_free(&r);
  EXPECT_EQ(r.warnings, nullptr);

  // Without the in-place flag the request needs an output path. The strings are named variables
  // because the request keeps bare pointers to their text.
  request.flags = 0;
  const std::string text = P("notes.txt"), out = P("out.flac");
  std::ofstream(text) << "not audio";
  request.input = text.c_str();
  request.output = out.c_str();
  ASSERT_EQ(vorna_gain_file(&request, nullptr, &r), VORNA_FILES_ERROR);
  EXPECT_EQ(r.refused, 1);
  ASSERT_NE(r.error, nullptr);
  EXPECT_NE(std::string(r.error).find("not an audio"), std::string::npos) << r.error;
  vorna_gain_result_free(&r);
  EXPECT_FALSE(fs::exists(out));

  // One byte short of the real struct is enough to be turned down, and the message names the field
  // at fault.
  request.size = sizeof request - 1;
  EXPECT_EQ(vorna_gain_file(&request, nullptr, &r), VORNA_FILES_ERROR);
  EXPECT_NE(std::string(r.error).find("request.size"), std::string::npos) << r.error;
  vorna_gain_result_free(&r);
}

}  // namespace
}  // namespace vorna_test
