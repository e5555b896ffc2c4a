// `vorna gain` where a mistake would cost a user their file or their
// pipeline: in place keeps the file's owner and mode, refuses a file with
// other names, and a kill leaves no copy behind; an empty IN, standard
// output, a --no-clip that must hold after rounding; and JSON that stays
// valid for any file name.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/true_peak.h"
#include "audio_fixture.h"
#include "peak_signals.h"
#include "cli_runner.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class GainSafety : public AudioDir {
 protected:
  // The true peak of the file at `path`, as the meter reads it.
  double TruePeakDb(const std::string &path) const {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (!f) return NAN;
    Tormel::Vorna::Core::Audio::TruePeakMeter m;
    m.Start(static_cast<unsigned>(info.channels));
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;)
      m.Add(block.data(), static_cast<size_t>(n));
    m.Finish();
    sf_close(f);
    return 20 * std::log10(m.Peak());
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(GainSafety, InPlaceKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  const passwd *nobody = getpwnam("nobody");
  const group *nogroup = getgrnam("nogroup");
  if (!nobody || !nogroup) GTEST_SKIP() << "no nobody:nogroup here";
  const std::string path = Write("song.wav", kWav16, 2, 8000, Sine(-20, 440, 8000, 1, 2));
  ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  const CliOutcome r = RunVorna("gain --db -3 --in-place " + path);
  ASSERT_EQ(r.code, 0) << r.err;
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
  EXPECT_EQ(after.st_uid, nobody->pw_uid);
  EXPECT_EQ(after.st_gid, nogroup->gr_gid);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"song.wav"});
}

TEST_F(GainSafety, InPlaceRefusesAFileWithOtherNames) {
  const std::string path = Write("song.wav", kWav16, 1, 8000, Sine(-20, 440, 8000, 1, 1));
  ASSERT_EQ(link(path.c_str(), P("alias.wav").c_str()), 0);
  const std::string bytes = Slurp(path);
  const CliOutcome r = RunVorna("gain --db -3 --in-place " + path);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("has 2 hard links"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(path), bytes);
  EXPECT_EQ(Names(), (std::vector<std::string>{"alias.wav", "song.wav"}));
}

// Killed while it writes (seen by its open, still nameless, output), the
// command leaves IN as it was and nothing beside it.
TEST_F(GainSafety, KillDuringInPlaceLeavesNoCopy) {
  // Without O_TMPFILE (overlayfs before Linux 6.6, say) the command falls
  // back on a named temporary, which only SIGKILL can leave behind.
  const int probe = open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "no O_TMPFILE in " << dir_;
  close(probe);
  const std::string path = Write("long.wav", kWavFloat, 2, 48000, Sine(-20, 440, 48000, 60, 2));
  const std::string bytes = Slurp(path);
  // Through the shell, which execs it in its place: the CLI's command may
  // start with an emulator.
  const std::string command =
      std::string("exec " VORNA_CLI_PATH " gain --normalize --in-place '") + path + "'";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Its output is an open descriptor to a file in dir_ that has no name.
  // Measuring comes first and may take long on a loaded machine or under a
  // sanitizer, so the watch lasts until it writes or ends, not for a time.
  bool writing = false, ended = false;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!writing && !ended && std::chrono::steady_clock::now() < give_up) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::error_code ec;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.starts_with(dir_.string()) && target.find("(deleted)") != std::string::npos)
        writing = true;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(writing) << "never saw it writing";
  ASSERT_TRUE(WIFSIGNALED(status)) << "it finished before the kill";
  EXPECT_EQ(Names(), std::vector<std::string>{"long.wav"});
  EXPECT_EQ(Slurp(path), bytes);
}

TEST_F(GainSafety, AnEmptyInExitsTwo) {
  const std::string path = Write("empty.wav", kWav16, 1, 8000, {});
  const CliOutcome r = RunVorna("gain --db -3 " + path + " " + P("out.wav"));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("holds no audio (0 frames)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(P("out.wav")));
}

// A limit on the file's size stops the audio part way, in every encoder:
// each failure is an exit status and the reason, and OUT never appears
// (MP3's encoder, left to itself, drops a failed write and ends "done").
TEST_F(GainSafety, AnAudioWriteThatFailsLeavesNoOut) {
  const std::string in = Write("in.wav", kWav16, 2, 48000, Sine(-12, 997, 48000, 2, 2));
  for (const char *out : {"out.mp3", "out.ogg", "out.opus", "out.flac", "out.wav", "out.aiff", "out.caf"}) {
    SCOPED_TRACE(out);
    const std::string format = std::string(out) == "out.ogg" ? "--format vorbis " : "";
    const CliOutcome r = RunVorna("gain --db -3 " + format + in + " " + P(out), "prlimit --fsize=4000");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write '" + P(out) + "': File too large"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"in.wav"});
}

// OUT - is standard output, in a container that can be written as a
// stream; the bytes read back as the file OUT would have been.
TEST_F(GainSafety, DashWritesWavOrFlacToStandardOutput) {
  const std::string in = Write("in.wav", kWav16, 2, 8000, Sine(-20, 440, 8000, 2, 2));
  ASSERT_EQ(RunVorna("gain --db -6 " + in + " " + P("file.wav")).code, 0);
  struct Case {
    const char *format;
    int expect;
  };
  for (const Case &c : {Case{"", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                        Case{"--format flac ", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
    SCOPED_TRACE(c.format);
    const CliOutcome r = RunVorna("gain --db -6 " + std::string(c.format) + in + " -");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ofstream(P("piped"), std::ios::binary) << r.out;
    EXPECT_FALSE(fs::exists(P("-")));
    const SF_INFO info = Info("piped");
    EXPECT_EQ(info.format, c.expect);
    EXPECT_EQ(info.frames, 16000);
    EXPECT_NEAR(TruePeakDb(P("piped")), TruePeakDb(P("file.wav")), 1e-6);
  }
  // Through a pipe, which cannot seek back.
  const CliOutcome piped = RunVorna("gain --db -6 " + in + " - | cat");
  ASSERT_EQ(piped.code, 0) << piped.err;
  std::ofstream(P("catted.wav"), std::ios::binary) << piped.out;
  EXPECT_NEAR(TruePeakDb(P("catted.wav")), TruePeakDb(P("file.wav")), 1e-6);
  EXPECT_EQ(Info("catted.wav").frames, 16000);
  // FLAC through a pipe ends at its last frame: the encoder's closing
  // update of STREAMINFO has nowhere to go, and a strict decoder takes it.
  const CliOutcome flac = RunVorna("gain --db -6 --format flac " + in + " - | cat");
  ASSERT_EQ(flac.code, 0) << flac.err;
  std::ofstream(P("catted.flac"), std::ios::binary) << flac.out;
  EXPECT_EQ(std::system(("flac -s -t " + P("catted.flac") + " 2>/dev/null").c_str()), 0);
  EXPECT_NEAR(TruePeakDb(P("catted.flac")), TruePeakDb(P("file.wav")), 1e-6);

  const CliOutcome aiff = RunVorna("gain --db -6 --format aiff " + in + " -");
  EXPECT_EQ(aiff.code, 2);
  EXPECT_NE(aiff.err.find("takes WAV or FLAC"), std::string::npos) << aiff.err;
  EXPECT_EQ(aiff.out, "");
}

// The written file's true peak, measured afresh, is at most the ceiling,
// for float and for integer codes, where rounding moves the peak.
TEST_F(GainSafety, NoClipHoldsInTheWrittenFile) {
  std::vector<float> dense(2 * 48000 * 4);
  uint32_t seed = 5;
  for (size_t i = 0; i < dense.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    dense[i] = static_cast<float>(((seed >> 8) / double(1 << 24) * 2 - 1) * 0.05);
  }
  const std::string in = Write("dense.wav", kWavFloat, 2, 48000, dense);
  for (const char *format : {"wav:float", "wav:pcm16", "wav:u8"}) {
    SCOPED_TRACE(format);
    const CliOutcome r = RunVorna("gain --normalize --target -2 --no-clip --format " +
                                  std::string(format) + " " + in + " " + P("out.wav"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("--no-clip keeps the true peak"), std::string::npos) << r.out;
    const double peak = TruePeakDb(P("out.wav"));
    EXPECT_LE(peak, -1.0);
    EXPECT_GT(peak, -1.2);
  }
}

// What --no-clip promises is the continuous signal's peak, so each output
// is held to the ideal reconstruction, on the material a short filter
// reads lowest: clipping whose overshoot is built from the band's top, and
// a burst at half the rate (of 1024 samples: see audio/exact_true_peak.h).
TEST_F(GainSafety, NoClipHoldsForTheIdealReconstruction) {
  struct Case {
    const char *name;
    std::vector<float> x;
  };
  const size_t n = 16384, frame = 32768;
  std::vector<float> burst(1024);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = i % 2 ? 0.5f : -0.5f;
  // The same burst, quieter, after louder noise: a block is passed over by
  // what a short filter reads of it, which is far under its peak.
  // (So far after it that no filter reaches from one to the other.)
  std::vector<float> after = InSilence(Clipped(PinkNoise(n, 0.16, 2), 0.5f), 2 * frame);
  std::copy(after.begin() + frame / 2, after.begin() + frame / 2 + n, after.begin());
  std::fill(after.begin() + n, after.end(), 0.0f);
  for (size_t i = 0; i < burst.size(); ++i) after[2 * frame - 8192 + i] = 0.42f * burst[i];
  const Case cases[] = {
      {"noise over 0.4 of the rate clipped 6 dB", InSilence(Clipped(BandNoise(n, 0.4, 4), 0.5f), frame)},
      {"noise over 0.45 of the rate clipped 9 dB", InSilence(Clipped(BandNoise(n, 0.45, 5), 0.35f), frame)},
      {"noise to half the rate clipped 6 dB", InSilence(Clipped(BandNoise(n, 0, 6), 0.5f), frame)},
      {"pink noise clipped 3 dB", InSilence(Clipped(PinkNoise(n, 0.16, 1), 0.5f), frame)},
      {"a burst at half the rate", InSilence(burst, frame)},
      {"a quieter burst after louder noise", after},
      {"tone at 22 kHz", InSilence(Tone(n, 48000, 22000, 1.0, 4096), frame)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Write("in.wav", kWavFloat, 1, 48000, c.x);
    // Standard output cannot be written again, so the first gain must hold.
    const bool piped = &c == &cases[0];
    const CliOutcome r = RunVorna("gain --normalize --target 0 --no-clip " + in + " " +
                                  (piped ? "-" : P("out.wav")));
    ASSERT_EQ(r.code, 0) << r.err;
    if (piped) std::ofstream(P("out.wav"), std::ios::binary) << r.out;
    SF_INFO info{};
    SNDFILE *f = sf_open(P("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> out(c.x.size());
    EXPECT_EQ(sf_readf_float(f, out.data(), static_cast<sf_count_t>(out.size())),
              static_cast<sf_count_t>(out.size()));
    sf_close(f);
    const double peak = 20 * std::log10(IdealPeak(out));
    EXPECT_LE(peak, -1.0) << r.err;
    EXPECT_GT(peak, -1.3) << r.err;  // held, not given away
  }
}

TEST_F(GainSafety, JsonIsValidUtf8ForAnyName) {
  const std::string name = "caf\xe9 \xe5\xa4\xa2.wav";  // Latin-1 é, then UTF-8 夢
  Write(name, kWav16, 1, 8000, Sine(-20, 440, 8000, 1, 1));
  const CliOutcome r = RunVorna("loudness --json '" + P(name) + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("caf\xef\xbf\xbd \xe5\xa4\xa2.wav\""), std::string::npos) << r.out;
  std::string hex;
  for (unsigned char c : P(name)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_NE(r.out.find("\"path_bytes\": \"" + hex + "\""), std::string::npos) << r.out;
  const std::string ascii = Write("plain.wav", kWav16, 1, 8000, Sine(-20, 440, 8000, 1, 1));
  EXPECT_EQ(RunVorna("loudness --json " + ascii).out.find("path_bytes"), std::string::npos);
}

}  // namespace
}  // namespace vorna_test
