// A host writing many files at once, from threads of its own: gaining
// files in place and writing their ReplayGain tags, each call on a
// different file of one folder. Every file must end with its own audio and
// its own tags, and the folder with no temporary left. And one call that
// tags many files, which writes them at once. (That nothing races is shown
// by this suite under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/music_files.h"
#include "tagged_fixture.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
namespace files = Tormel::Vorna::Core::Files;

constexpr int kThreads = 8;
constexpr int kFilesPerThread = 4;

// File `i`'s own gain and its own tone, so that a file that got another's
// content is told from its own.
double GainOf(int i) { return -1.0 - 0.125 * i; }
double TrackGainOf(int i) { return -3.0 - 0.01 * i; }

class ParallelWrites : public AudioDir {
 protected:
  // Threads gaining in place, then tagging, files of their own in `folder`
  // (under the test's folder; "" or ending in '/').
  void GainAndTagAtOnce(const std::string &folder);
};

void ParallelWrites::GainAndTagAtOnce(const std::string &folder) {
  const int count = kThreads * kFilesPerThread;
  std::vector<std::string> paths;
  std::vector<std::vector<float>> before;
  for (int i = 0; i < count; ++i) {
    paths.push_back(Write(folder + "track" + std::to_string(i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                          44100, Sine(-6, 200 + 37 * i, 44100, 0.5, 2)));
    before.push_back(Samples(paths.back()));
  }

  std::atomic<int> ready{0};
  std::vector<std::string> errors(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int k = 0; k < kFilesPerThread; ++k) {
        const int i = t * kFilesPerThread + k;
        files::GainRequest g;
        g.input = paths[static_cast<size_t>(i)];
        g.in_place = true;
        g.gain_db = GainOf(i);
        const files::GainReport r = files::GainFile(g);
        std::string &error = errors[static_cast<size_t>(i)];
        if (r.outcome != files::GainOutcome::kWritten) {
          error = "gain: " + r.error;
          continue;
        }
        const files::TagReport tags = files::WriteReplayGainTags(
            {{paths[static_cast<size_t>(i)], TrackGainOf(i), 0.5, true, -4.5, 0.75}}, {});
        error = tags.errors.at(0);
      }
    });
  for (std::thread &t : threads) t.join();

  for (int i = 0; i < count; ++i) {
    const size_t n = static_cast<size_t>(i);
    SCOPED_TRACE(paths[n]);
    EXPECT_EQ(errors[n], "");
    const std::vector<float> after = Samples(paths[n]);
    ASSERT_EQ(after.size(), before[n].size());
    const double scale = std::pow(10.0, GainOf(i) / 20);
    size_t wrong = 0;
    for (size_t s = 0; s < after.size(); ++s)
      wrong += std::fabs(after[s] - before[n][s] * scale) > 1e-6;
    EXPECT_EQ(wrong, 0u);
    const TagSnapshot tags = ReadTags(paths[n]);
    char gain[32];
    std::snprintf(gain, sizeof gain, "%.2f dB", TrackGainOf(i));
    const auto found = tags.properties.find("REPLAYGAIN_TRACK_GAIN");
    ASSERT_NE(found, tags.properties.end());
    EXPECT_EQ(found->second, std::vector<std::string>{gain});
  }
  std::vector<std::string> others;
  for (const fs::directory_entry &e : fs::directory_iterator(dir_ / folder))
    if (e.path().filename().string().rfind("track", 0) != 0) others.push_back(e.path().filename());
  EXPECT_EQ(others, std::vector<std::string>{});
}

TEST_F(ParallelWrites, EachFileKeepsItsOwnAudioAndTags) { GainAndTagAtOnce(""); }

// The same in a FUSE folder, which has no O_TMPFILE: there every temporary
// has a name from the start.
TEST_F(ParallelWrites, EachFileKeepsItsOwnAudioAndTagsWhereTemporariesHaveNames) {
  fs::create_directory(dir_ / "backing");
  fs::create_directory(dir_ / "fuse");
  const std::string mount = "bindfs " + P("backing") + " " + P("fuse") + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "needs bindfs and FUSE";
  struct Unmount {
    std::string at;
    ~Unmount() { EXPECT_EQ(std::system(("fusermount -u " + at).c_str()), 0); }
  } unmount{P("fuse")};
  GainAndTagAtOnce("fuse/");
}

// One call tags its files on the cores at once; a file named twice (once
// through a symbolic link) gets the later entry's tags, as one after the
// other would; progress comes on the calling thread, up to every file.
TEST_F(ParallelWrites, OneCallTagsEveryFileAndAFileNamedTwiceGetsTheLastEntry) {
  std::vector<files::ReplayGainTags> tags;
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%d.%s", i, i % 2 ? "flac" : "mp3");
    const std::string path = WriteTagged(P(name));
    tags.push_back({path, TrackGainOf(i), 0.5, true, -4.5, 0.75});
  }
  fs::create_symlink(tags[3].path, P("link.flac"));
  tags.push_back({P("link.flac"), -7.25, 0.5, false, 0, 0});
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<uint64_t> progress;
  bool elsewhere = false;
  files::TagOptions options;
  options.progress = [&](files::Stage, uint64_t done, uint64_t total) {
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
    progress.push_back(done);
    EXPECT_EQ(total, tags.size());
  };
  const files::TagReport r = files::WriteReplayGainTags(tags, options);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.errors, std::vector<std::string>(tags.size()));
  EXPECT_FALSE(elsewhere);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), tags.size());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(tags[i].path);
    char gain[32];
    std::snprintf(gain, sizeof gain, "%.2f dB", i == 3 ? -7.25 : tags[i].track_gain_db);
    const TagSnapshot s = ReadTags(tags[i].path);
    const auto found = s.properties.find("REPLAYGAIN_TRACK_GAIN");
    ASSERT_NE(found, s.properties.end());
    EXPECT_EQ(found->second, std::vector<std::string>{gain});
  }
}

// The signals are the host's: a call that replaces a file (the named
// temporary included) installs no handler and ignores nothing.
TEST_F(ParallelWrites, ACallLeavesTheHostsSignalDispositionsAlone) {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
  std::vector<void (*)(int)> before;
  for (int sig : signals) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    before.push_back(now.sa_handler);
  }
  files::GainRequest g;
  g.input = Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, Sine(-12, 997, 44100, 1, 2));
  g.in_place = true;
  g.gain_db = -3;
  ASSERT_EQ(files::GainFile(g).outcome, files::GainOutcome::kWritten);
  for (size_t i = 0; i < std::size(signals); ++i) {
    struct sigaction now {};
    sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[i]) << strsignal(signals[i]);
  }
}

}  // namespace
}  // namespace vorna_test
