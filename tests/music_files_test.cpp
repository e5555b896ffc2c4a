// The file side as a host calls it (host/music_files.h, and the C ABI of
// ext/vornahelper_files.h over it): the same values the command prints,
// failures reported per file, cancelling that keeps what was done, and
// structs of a size the library does not know refused.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"
#include "ext/vornahelper_files.h"
#include "host/music_files.h"
#include "tagged_fixture.h"

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
namespace files = Tormel::Vorna::Core::Files;

// Measures, scans and tags two generated tones through both the C++ calls and the C functions,
// then checks the results against the command's output, the SQLite library and the tags read back.
// The fixture puts a stereo FLAC and a mono WAV in a music subfolder, so a scan can be pointed
// there while a library or other files stay outside it. Tests of the C side keep one order: a
// zeroed struct with its size set, the call, the checks, then the matching free function, because
// the strings checked belong to the result. The last test needs no audio and uses no fixture.
class MusicFiles : public AudioDir {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since everything below is placed under dir_.
    AudioDir::SetUp();
    fs::create_directory(dir_ / "music");
    loud_ = Write("music/loud.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                  Sine(-6, 997, 44100, 3, 2));
    quiet_ = Write("music/quiet.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 48000,
                   Sine(-30, 440, 48000, 4, 1));
  }
  std::string loud_, quiet_;
};

// The numbers `vorna loudness --json` prints after `key`, in order.
std::vector<double> JsonNumbers(const std::string &json, const std::string &key) {
  std::vector<double> out;
  // The quotes, colon and space are part of the search, so a longer key that merely ends in `key`
  // does not match. A key that is absent gives an empty vector, so check the size before indexing.
  const std::string name = "\"" + key + "\": ";
  for (size_t at = json.find(name); at != std::string::npos; at = json.find(name, at + 1))
    out.push_back(std::strtod(json.c_str() + at + name.size(), nullptr));
  return out;
}

files::MeasureOptions Album() {
  files::MeasureOptions o;
  o.album = true;
  return o;
}

// A C struct as a caller of the ABI makes it: zeroed, with its size.
template <typename T>
T Sized(uint32_t size = sizeof(T)) {
  // Zeroing makes every pointer in a result null before the call, which lets a test see that a
  // refused call wrote nothing. A `size` other than the default changes only what the struct
  // claims, not the memory behind it.
  T t{};
  t.size = size;
  return t;
}

// Dividing the rounded whole number by 100 gives the same double that strtod gives for the printed
// two decimals, so the results can be compared exactly: -17.996 becomes -18.
double Hundredths(double v) { return std::round(v * 100) / 100; }

TEST_F(MusicFiles, MeasuresWhatTheCommandPrints) {
  const CliOutcome cli = RunVorna("loudness --json '" + loud_ + "' '" + quiet_ + "'");
  ASSERT_EQ(cli.code, 0) << cli.err;
  const files::LoudnessReport r = files::MeasureLoudness({loud_, quiet_}, Album());
  ASSERT_EQ(r.tracks.size(), 2u);
  ASSERT_TRUE(r.album.has_value());
  // The album goes last to match the order of the JSON, so index 2 is the album in each list
  // below.
  std::vector<files::Loudness> all = {r.tracks[0].loudness, r.tracks[1].loudness, *r.album};
  const auto lufs = JsonNumbers(cli.out, "integrated_lufs");
  const auto range = JsonNumbers(cli.out, "loudness_range_lu");
  const auto peak = JsonNumbers(cli.out, "true_peak_dbtp");
  const auto gain = JsonNumbers(cli.out, "track_gain_db");
  ASSERT_EQ(lufs.size(), 3u) << cli.out;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Hundredths(all[i].integrated_lufs), lufs[i]) << i;
    EXPECT_EQ(Hundredths(all[i].range_lu), range[i]) << i;
    EXPECT_EQ(Hundredths(all[i].true_peak_dbtp), peak[i]) << i;
    // Gain is the distance to -18 LUFS: a track at -6 LUFS gets -12 dB.
    EXPECT_DOUBLE_EQ(all[i].gain_db, -18 - all[i].integrated_lufs) << i;
  }
  EXPECT_EQ(Hundredths(all[0].gain_db), gain[0]);
  // A -6 dBFS sine in both channels of a stereo file measures -6 LUFS.
  EXPECT_NEAR(all[0].integrated_lufs, -6.0, 0.05);
  // This peak is linear, not in decibels: 10^(-6/20) is about 0.501.
  EXPECT_NEAR(all[0].true_peak, 0.5, 0.01);
}

TEST_F(MusicFiles, ReportsEachFileThatCannotBeMeasuredAndGivesNoAlbum) {
  const std::string text = P("notes.txt"), empty = P("empty.wav");
  std::ofstream(text) << "not audio";
  // A valid header with no frames, unlike the text file, which has no header at all; the two get
  // different errors.
  Write("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, {});
  const std::string silent = Write("silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                   std::vector<float>(2 * 44100, 0.0f));
  const files::LoudnessReport r =
      files::MeasureLoudness({P("missing.flac"), text, empty, silent, loud_}, Album());
  ASSERT_EQ(r.tracks.size(), 5u);
  EXPECT_NE(r.tracks[0].error.find("No such file"), std::string::npos) << r.tracks[0].error;
  EXPECT_NE(r.tracks[1].error.find("not an audio"), std::string::npos) << r.tracks[1].error;
  EXPECT_NE(r.tracks[2].error.find("no audio"), std::string::npos) << r.tracks[2].error;
  EXPECT_EQ(r.tracks[3].error, "");
  // Silence counts as measured, so the error is empty, but it has no usable gain and gain_db is
  // NaN.
  EXPECT_TRUE(r.tracks[3].loudness.silent());
  EXPECT_TRUE(std::isnan(r.tracks[3].loudness.gain_db));
  EXPECT_EQ(r.tracks[4].error, "");
  EXPECT_FALSE(r.album.has_value());
  // Only the measured, audible track gets tags.
  const auto tags = files::ReplayGainTagsFor(r);
  // Of the five entries three failed and one is silent, which leaves loud_.
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].path, loud_);
}

TEST_F(MusicFiles, CancellingStopsBetweenFilesAndKeepsWhatWasDone) {
  std::vector<std::string> paths;
  // Odd entries are loud_, even ones quiet_. The list is long so that work is still left when the
  // first progress report cancels.
  for (int i = 0; i < 40; ++i) paths.push_back(i % 2 ? loud_ : quiet_);
  std::atomic<bool> cancel{false};
  files::MeasureOptions o;
  o.cancel = &cancel;
  o.progress = [&](files::Stage stage, uint64_t, uint64_t) {
    EXPECT_EQ(stage, files::Stage::kMeasuring);
    cancel = true;
  };
  const files::LoudnessReport r = files::MeasureLoudness(paths, o);
  ASSERT_TRUE(r.cancelled);
  EXPECT_EQ(r.tracks.back().error, "cancelled");
  // A track either finished with no error or was cancelled; cancelling must not show up as some
  // other failure.
  for (const files::TrackLoudness &t : r.tracks)
    EXPECT_TRUE(t.error.empty() || t.error == "cancelled") << t.error;
  EXPECT_FALSE(r.album.has_value());

  // Frames, from the first report to the whole of them at the end.
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // The same options are used again and the flag is still true, so it must be detached or this run
  // would be cancelled too.
  o.cancel = nullptr;
  o.progress = [&](files::Stage, uint64_t done, uint64_t total) { seen.emplace_back(done, total); };
  files::MeasureLoudness({loud_, quiet_}, o);
  ASSERT_FALSE(seen.empty());
  // A frame counts once whatever the channels: 132300 for the stereo file and 192000 for the mono
  // one, 324300 in all.
  const uint64_t frames = 3 * 44100 + 4 * 48000;
  EXPECT_EQ(seen.back(), std::make_pair(frames, frames));
}

TEST_F(MusicFiles, ScanThroughTheCAbiCountsMeasuresAndComesBackUnchanged) {
  std::ofstream(P("music/cover.jpg")) << "not audio";
  // This one has a FLAC name and marker, so the scan must report it, while the picture above is
  // passed over without a mention.
  std::ofstream(P("music/broken.flac")) << "fLaC but nothing else";
  const std::string library = P("library.db");
  const std::string music = (dir_ / "music").string();
  const char *dirs[] = {music.c_str()};
  std::vector<int> stages;
  auto options = Sized<vorna_file_options>();
  options.flags = VORNA_SCAN_LOUDNESS;
  // A C callback cannot capture, so the vector travels through `user` and must outlive the call.
  options.user = &stages;
  options.progress = [](void *user, int stage, uint64_t, uint64_t) {
    static_cast<std::vector<int> *>(user)->push_back(stage);
    return 0;
  };
  auto r = Sized<vorna_scan_result>();
  // One unreadable file makes the scan partial, not failed: `error` stays null and the file is
  // named in `skipped`.
  EXPECT_EQ(vorna_scan(library.c_str(), dirs, 1, &options, &r), VORNA_FILES_PARTIAL);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.added, 2u);
  EXPECT_EQ(r.measured, 2u);
  ASSERT_EQ(r.skipped_count, 1u);
  EXPECT_NE(std::string(r.skipped[0]).find("broken.flac"), std::string::npos) << r.skipped[0];
  EXPECT_NE(std::find(stages.begin(), stages.end(), VORNA_STAGE_READING_TAGS), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), VORNA_STAGE_MEASURING), stages.end());
  vorna_scan_result_free(&r);

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT replaygain_track_gain FROM tracks WHERE path = ?", -1, &stmt,
                     nullptr);
  // Rows are looked up by the path with symbolic links resolved. The canonical path is a temporary
  // that dies with this statement, so SQLITE_TRANSIENT makes SQLite take its own copy.
  sqlite3_bind_text(stmt, 1, fs::canonical(loud_).c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const files::LoudnessReport measured = files::MeasureLoudness({loud_}, {});
  // The tolerance is far below a hundredth, so a gain rounded as for printing would fail here.
  EXPECT_NEAR(sqlite3_column_double(stmt, 0), measured.tracks[0].loudness.gain_db, 1e-9);
  // The statement goes before the connection, as sqlite3_close refuses while one is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // Without the broken file nothing is left to skip, so the result is OK. It was never added, so
  // its going does not count as removed.
  fs::remove(P("music/broken.flac"));
  r = Sized<vorna_scan_result>();
  EXPECT_EQ(vorna_scan(library.c_str(), dirs, 1, nullptr, &r), VORNA_FILES_OK) << r.error;
  EXPECT_EQ(r.unchanged, 2u);
  EXPECT_EQ(r.added + r.updated + r.removed + r.measured, 0u);
  vorna_scan_result_free(&r);
}

TEST_F(MusicFiles, ScanRefusesADatabaseThatIsNotALibraryAndLeavesIt) {
  const std::string other = P("other.db");
  sqlite3 *db = nullptr;
  sqlite3_open(other.c_str(), &db);
  // The table name matches a library's but there is no path column, so the name alone must not be
  // enough for the scan to accept it.
  sqlite3_exec(db, "CREATE TABLE tracks(name TEXT); INSERT INTO tracks VALUES ('mine')", nullptr,
               nullptr, nullptr);
  // Closed before the bytes are read, so the comparison starts from a finished file.
  sqlite3_close(db);
  const std::string before = Slurp(other);
  const files::ScanReport r = files::Scan(other, {(dir_ / "music").string()}, {});
  EXPECT_NE(r.error, "");
  EXPECT_EQ(r.added, 0u);
  EXPECT_EQ(Slurp(other), before);
}

TEST_F(MusicFiles, ACallbackThatAsksToStopCancelsTheScan) {
  auto options = Sized<vorna_file_options>();
  // Any report answered with 1 asks to stop; the scan test above returns 0 to go on.
  options.progress = [](void *, int, uint64_t, uint64_t) { return 1; };
  const std::string music = (dir_ / "music").string();
  const char *dirs[] = {music.c_str()};
  auto r = Sized<vorna_scan_result>();
  EXPECT_EQ(vorna_scan(P("library.db").c_str(), dirs, 1, &options, &r), VORNA_FILES_CANCELLED);
  // Cancelling is told by the return code alone, with no error text.
  EXPECT_EQ(r.error, nullptr);
  vorna_scan_result_free(&r);
}

TEST_F(MusicFiles, TagsAreWrittenAndARefusedFileIsNamed) {
  const std::string locked = WriteTagged(P("locked.flac"));
  const std::string open = WriteTagged(P("open.flac"));
  chmod(locked.c_str(), 0444);
  const TagSnapshot locked_before = ReadTags(locked);
  // After the path come track gain and peak, a flag for album values, then album gain and peak.
  // The second entry has the flag off. The path pointers borrow from the strings above.
  const vorna_replaygain tags[] = {{open.c_str(), -3.37, 0.988553, 1, -4.5, 0.99},
                                   {locked.c_str(), -1, 0.5, 0, 0, 0}};
  auto r = Sized<vorna_tag_result>();
  EXPECT_EQ(vorna_write_replaygain_tags(tags, 2, nullptr, &r), VORNA_FILES_PARTIAL);
  ASSERT_EQ(r.count, 2u);
  // `errors` runs parallel to the input, with null for a file that was written.
  EXPECT_EQ(r.errors[0], nullptr);
  ASSERT_NE(r.errors[1], nullptr);
  EXPECT_NE(std::string(r.errors[1]).find("read-only"), std::string::npos) << r.errors[1];
  vorna_tag_result_free(&r);
  const TagSnapshot s = ReadTags(open);
  EXPECT_EQ(s.properties.at("REPLAYGAIN_TRACK_GAIN"), std::vector<std::string>{"-3.37 dB"});
  // Gains are written with two decimals, so -4.5 becomes -4.50.
  EXPECT_EQ(s.properties.at("REPLAYGAIN_ALBUM_GAIN"), std::vector<std::string>{"-4.50 dB"});
  EXPECT_EQ(ReadTags(locked).properties, locked_before.properties);
}

TEST(MusicFilesAbi, StructsOfAnUnknownSizeAndMissingArgumentsAreRefused) {
  const char *path = "/nonexistent.flac";
  // One byte short of the real size, as a caller built with a different struct would pass.
  auto small = Sized<vorna_measure_result>(sizeof(vorna_measure_result) - 1);
  EXPECT_EQ(vorna_measure_loudness(&path, 1, nullptr, &small), VORNA_FILES_ERROR);
  EXPECT_EQ(small.tracks, nullptr) << "nothing written past a size it does not know";
  EXPECT_EQ(vorna_measure_loudness(&path, 1, nullptr, nullptr), VORNA_FILES_ERROR);

  // Here the result struct is good and only the options are wrong, so there is somewhere to put a
  // message naming the bad field.
  auto old_options = Sized<vorna_file_options>(sizeof(vorna_file_options) - 1);
  auto r = Sized<vorna_measure_result>();
  EXPECT_EQ(vorna_measure_loudness(&path, 1, &old_options, &r), VORNA_FILES_ERROR);
  ASSERT_NE(r.error, nullptr);
  EXPECT_NE(std::string(r.error).find("options.size"), std::string::npos) << r.error;
  vorna_measure_result_free(&r);

  auto s = Sized<vorna_scan_result>();
  EXPECT_EQ(vorna_scan("x.db", nullptr, 0, nullptr, &s), VORNA_FILES_ERROR);
  EXPECT_NE(s.error, nullptr);
  vorna_scan_result_free(&s);
  // Freeing also resets the pointer, so no dangling error text stays behind in the struct.
  EXPECT_EQ(s.error, nullptr) << "freed and zeroed";
  EXPECT_EQ(vorna_files_abi_version(), VORNA_FILES_ABI_VERSION);
}

}  // namespace
}  // namespace vorna_test
