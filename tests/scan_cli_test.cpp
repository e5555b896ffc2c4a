// `vorna scan` on folders of real tagged files (FLAC, Ogg Vorbis, MP3, WAV
// written by libsndfile and tagged with TagLib), a broken file, and a
// second scan after renames, deletions and tag edits.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scan_fixture.h"

namespace vorna_test {
namespace {

using ScanCli = ScanFixture;

// Runs the command line tool on a scratch folder and judges it by exit code, stderr, the summary
// on stdout and the rows left in the library. A typical test fills music/ with the fixture's Make
// or Write, or with ffmpeg, scans it, then reads the library back through Rows or Query. Files and
// library last for the whole test, so a second scan sees what the first one stored, and the order
// of edits and scans matters. The exit codes expected here are 0 when nothing went wrong, 1 when a
// path was skipped or found cut short, and 2 for a usage error or a library that cannot be used.
TEST_F(ScanCli, ReadsTheTagsOfEveryFormatAndSkipsABrokenFile) {
  Make("a.flac", kFlac, {"Love Me", "Elvin", "Songs", "Various", 3, "-6.52 dB"});
  Make("sub/b.ogg", kOgg, {"風の歌", "村上 遥", "", "", 1, ""}, 1);
  Make("c.mp3", kMp3, {"Café", "Zoë", "Ünder", "", 12, "+1.25 dB"});
  Make("d.wav", kWav, {"", "", "", "", 0, ""});  // no title: the file's name
  std::ofstream(P("music/broken.flac")) << "this is not FLAC";
  std::ofstream(P("music/notes.txt")) << "not audio, not looked at";

  CliOutcome r = Scan();
  EXPECT_EQ(r.code, 1) << r.err;
  // The whole of stderr is compared, so a line about notes.txt would fail the test: a file of no
  // audio type is passed over silently, while a broken one with an audio name is reported.
  EXPECT_EQ(r.err, "vorna scan: skipped " + P("music/broken.flac") +
                       ": not an audio format vorna reads\n");
  EXPECT_NE(r.out.find("4 added, 0 updated, 0 removed, 0 unchanged, 1 skipped"),
            std::string::npos) << r.out;
  // Columns follow Rows(): title, artist, album, album artist, track, rate, channels, gain. A
  // missing value shows as "-", so track 0 and empty tags come out as "-", and the text "+1.25 dB"
  // is stored as the number 1.25.
  const std::map<std::string, std::string> want = {
      {"a.flac", "Love Me|Elvin|Songs|Various|3|44100|2|-6.52"},
      {"sub/b.ogg", "風の歌|村上 遥|-|-|1|44100|1|-"},
      {"c.mp3", "Café|Zoë|Ünder|-|12|44100|2|1.25"},
      {"d.wav", "d|-|-|-|-|44100|2|-"},
  };
  EXPECT_EQ(Rows(), want);

  // The library is what search reads: romaji finds the kanji title.
  CliOutcome found = RunVorna("search kaze " + db_);
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_NE(found.out.find("風の歌"), std::string::npos) << found.out;
  CliOutcome re = RunVorna("search --regexp '/^caf/i' " + db_);
  EXPECT_EQ(re.code, 0) << re.err;
  EXPECT_NE(re.out.find("Café"), std::string::npos) << re.out;
}

// A row belongs to a path, so a rename counts as one removal and one addition. The second scan
// therefore expects 1 added (new-name.ogg), 2 removed (old-name.ogg and gone.wav), 1 updated
// (edit.mp3) and 1 unchanged (keep.flac).
TEST_F(ScanCli, SecondScanFollowsRenamesDeletionsAndTagEdits) {
  Make("keep.flac", kFlac, {"Keep", "", "", "", 0, ""});
  Make("old-name.ogg", kOgg, {"Moved", "", "", "", 0, ""});
  Make("gone.wav", kWav, {"Gone", "", "", "", 0, ""});
  const std::string edited = Make("sub/edit.mp3", kMp3, {"Before", "A", "", "", 1, ""});
  ASSERT_EQ(Scan().code, 0);

  fs::rename(P("music/old-name.ogg"), P("music/sub/new-name.ogg"));
  fs::remove(P("music/gone.wav"));
  Tag(edited, {"After", "B", "", "", 2, "-3.00 dB"});
  // A tag edit within the file system's time resolution must still count.
  fs::last_write_time(edited, fs::last_write_time(edited) + std::chrono::seconds(2));

  CliOutcome r = Scan();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("1 added, 1 updated, 2 removed, 1 unchanged, 0 skipped"),
            std::string::npos) << r.out;
  const std::map<std::string, std::string> want = {
      {"keep.flac", "Keep|-|-|-|-|44100|2|-"},
      {"sub/new-name.ogg", "Moved|-|-|-|-|44100|2|-"},
      {"sub/edit.mp3", "After|B|-|-|2|44100|2|-3.0"},
  };
  EXPECT_EQ(Rows(), want);

  // A folder that cannot be walked (gone, or not mounted now) keeps its rows.
  const std::string missing = P("music-elsewhere");
  // This folder never existed, so the scan names it and exits 1 without touching the rows stored
  // for music/.
  CliOutcome none = RunVorna("scan --db " + db_ + " " + missing);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("vorna scan: skipped " + missing + ": "), std::string::npos) << none.err;
  // Moving music/ away makes the scanned root itself disappear. Its three rows must survive, or a
  // scan run while a disk is unmounted would empty the library. Rows() still works afterwards
  // because it strips the old prefix from stored text and never looks at the folder.
  fs::rename(P("music"), missing + "-moved");
  EXPECT_EQ(RunVorna("scan --db " + db_ + " " + P("music")).code, 1);
  EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(ScanCli, LoudnessMeasuresOnlyFilesWithoutReplayGain) {
  Make("tagged.flac", kFlac, {"Tagged", "", "", "", 0, "-6.52 dB"});
  Make("plain.wav", kWav, {"Plain", "", "", "", 0, ""});
  // One second of stereo zeros: 44100 frames of 2 samples each. Write leaves the file untagged, so
  // its title is the file name, "silence".
  Write("music/silence.wav", kWav, 2, 44100, std::vector<float>(44100 * 2, 0.0f));
  CliOutcome r = Scan("--loudness");
  EXPECT_EQ(r.code, 0) << r.err;
  // The two are plain.wav and silence.wav; tagged.flac brings its gain in a tag and is left alone.
  EXPECT_NE(r.out.find(", 2 measured\n"), std::string::npos) << r.out;
  // Measured once: the silent file has no gain to find, and is not asked again.
  CliOutcome again = Scan("--loudness");
  EXPECT_NE(again.out.find("3 unchanged, 0 skipped, 0 measured\n"), std::string::npos) << again.out;
  sqlite3 *db = nullptr;
  sqlite3_open(db_.c_str(), &db);
  sqlite3_stmt *stmt = nullptr;
  // SQLite's default text order compares bytes, and capitals come before small letters, so the
  // rows arrive as Plain, Tagged, silence. The steps below depend on that order.
  sqlite3_prepare_v2(db,
                     "SELECT title, replaygain_track_gain, replaygain_track_peak, gain_measured"
                     " FROM tracks ORDER BY title",
                     -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);  // Plain: a -20 dBFS stereo sine, about -20.7 LUFS
  // The gain is the distance to ReplayGain's -18 LUFS: -18 - (-20.7) = 2.7 dB. The peak is linear,
  // so -20 dBFS gives 10^(-20/20) = 0.1.
  EXPECT_NEAR(sqlite3_column_double(stmt, 1), 2.7, 0.5);
  EXPECT_NEAR(sqlite3_column_double(stmt, 2), 0.1, 0.01);
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 1);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_DOUBLE_EQ(sqlite3_column_double(stmt, 1), -6.52);
  // gain_measured stays 0 for a gain that came from a tag. For silence it is 1 beside a NULL gain,
  // which tells "measured, nothing found" from "not measured yet" and keeps the next --loudness
  // scan from decoding the file again.
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 0);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);  // silence: no gain, but measured
  EXPECT_EQ(sqlite3_column_type(stmt, 1), SQLITE_NULL);
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A file whose tags read but whose audio is cut short is listed, and named
// as every skipped file is, "PATH: reason", in path order.
TEST_F(ScanCli, AFileThatCannotBeMeasuredIsNamedAsEverySkippedFileIs) {
  Make("b.mp3", kMp3, {"Cut", "", "", "", 0, ""});
  // Half the bytes leave the tags readable but not the whole stream. The file therefore counts
  // twice in the summary below: as the 1 added, because its row is stored, and among the 2
  // skipped, because it could not be measured.
  fs::resize_file(P("music/b.mp3"), fs::file_size(P("music/b.mp3")) / 2);
  std::ofstream(P("music/a.flac")) << "this is not FLAC";
  const CliOutcome r = Scan("--loudness");
  EXPECT_EQ(r.code, 1);
  const size_t a = r.err.find("vorna scan: skipped " + P("music/a.flac") + ": ");
  const size_t b = r.err.find("vorna scan: skipped " + P("music/b.mp3") + ": it is truncated");
  EXPECT_NE(a, std::string::npos) << r.err;
  EXPECT_NE(b, std::string::npos) << r.err;
  // The two failures have different causes, an unreadable format and a failed measurement, yet
  // they must come out sorted by path and not grouped by cause.
  EXPECT_LT(a, b) << r.err;
  EXPECT_NE(r.out.find("1 added, 0 updated, 0 removed, 0 unchanged, 2 skipped, 0 measured"),
            std::string::npos) << r.out;
}

// Opus states its gains in R128 tags, 1/256 dB against -23 LUFS: the
// library holds them against ReplayGain's -18, as loudness --tag measured
// them, and a scan --loudness has nothing left to measure.
TEST_F(ScanCli, OpusGainsAreReadFromItsR128Tags) {
  constexpr int kOpus = SF_FORMAT_OGG | SF_FORMAT_OPUS;
  const std::vector<float> tone = Sine(-20, 440, 48000, 3.0, 2);
  Write("music/measured.opus", kOpus, 2, 48000, tone);
  const CliOutcome tag = RunVorna("loudness --tag --album --json " + P("music/measured.opus"));
  ASSERT_EQ(tag.code, 0) << tag.err;
  const size_t at = tag.out.find("\"track_gain_db\": ");
  ASSERT_NE(at, std::string::npos) << tag.out;
  // 17 is the length of the searched text "track_gain_db": with its quotes, colon and trailing
  // space, so strtod starts on the number itself and stops at the first character after it.
  const double measured = std::strtod(tag.out.c_str() + at + 17, nullptr);

  struct Case {
    const char *name, *track, *album, *want;  // want: track|album
  };
  // R128 values are whole numbers of 1/256 dB, and moving from -23 to -18 LUFS adds 5 dB. So -256
  // is -1 dB and becomes 4.0, and 1280 is 5 dB and becomes 10.0. Text such as "-4.5 dB" is no such
  // number: the gain stays NULL and the scan still succeeds.
  const Case cases[] = {
      {"quarter.opus", "-256", "1280", "4.0|10.0"},
      {"bad.opus", "-4.5 dB", "", "-|-"},
  };
  for (const Case &c : cases) {
    const std::string path = Write(std::string("music/") + c.name, kOpus, 2, 48000, tone);
    // The fixture's Tag() writes the REPLAYGAIN key and has no R128 ones, so the properties are
    // set here directly.
    TagLib::FileRef f(path.c_str());
    TagLib::PropertyMap map = f.file()->properties();
    map.replace("R128_TRACK_GAIN", TagLib::StringList(c.track));
    if (*c.album) map.replace("R128_ALBUM_GAIN", TagLib::StringList(c.album));
    f.file()->setProperties(map);
    ASSERT_TRUE(f.save()) << path;
  }
  const CliOutcome r = Scan();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string rows = Query(
      "SELECT replaygain_track_gain, replaygain_album_gain FROM tracks ORDER BY path");
  // Path order is bad.opus, measured.opus, quarter.opus, so the text reads "-|-;", then the
  // measured row, then "4.0|10.0;". The first four characters belong to bad.opus, which is why the
  // strtod below starts at offset 4 and stops at the next '|'.
  EXPECT_EQ(rows.substr(0, 4), "-|-;") << rows;
  const std::string expected_rest = ";4.0|10.0;";
  EXPECT_NE(rows.find(expected_rest), std::string::npos) << rows;
  const double stored = std::strtod(rows.c_str() + 4, nullptr);
  // The tag holds steps of 1/256 dB, about 0.0039, so rounding to the nearest step moves the gain
  // by up to 0.002 dB. The tolerance leaves room for that and little more.
  EXPECT_NEAR(stored, measured, 0.005) << rows;
}

// Formats a collection holds beside the common ones, found in a folder
// walk: an MPEG layer II stream, an audiobook's .m4b, a WMA, and Matroska
// and WebM, whose tags TagLib has no reader for and the decoder reads.
TEST_F(ScanCli, FindsEveryFormatInItsFolders) {
  const std::string wav = Make("source.wav", kWav, {"", "", "", "", 0, ""});
  for (const char *out : {"a.mp2", "b.m4b", "c.wma", "e.webm"})
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + wav + " " +
                           P(std::string("music/sub/") + out)).c_str()),
              0) << out;
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + wav +
                         " -c:a flac -metadata title=風の歌 -metadata artist=Zoë -metadata album=Roll"
                         " -metadata track=7 -metadata 'REPLAYGAIN_TRACK_GAIN=-2.50 dB' " +
                         P("music/sub/d.mka")).c_str()),
            0);
  const CliOutcome r = Scan();
  EXPECT_EQ(r.code, 0) << r.err;
  // source.wav lies in music/ too and gets scanned, hence the filter. The ffmpeg files without a
  // title tag take their file names, and d.mka shows the title it was given.
  EXPECT_EQ(Query("SELECT title FROM tracks WHERE path NOT LIKE '%.wav' ORDER BY path"),
            "a;b;c;風の歌;e;");
  EXPECT_EQ(Query("SELECT artist, album, track_number, sample_rate, channels, duration,"
                  " replaygain_track_gain FROM tracks WHERE path LIKE '%.mka'"),
            "Zoë|Roll|7|44100|2|1.0|-2.5;");
  const CliOutcome found = RunVorna("search kaze " + db_);
  EXPECT_NE(found.out.find("風の歌"), std::string::npos) << found.out;
}

// What a container's first look gets wrong: an AAC's sample entry says 2
// channels for mono and 5.1 alike, and a WMA keeps its second and later
// artists apart from the first (written here as a tagger writes them).
TEST_F(ScanCli, ReadsAacChannelsAndEveryWmaArtist) {
  if (std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-mutagen missing (scripts/install-deps installs it)";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1:r=48000 ";
  // The generated sine is mono, so it is split into six copies and joined as 5.1 to get a file
  // with six real channels.
  ASSERT_EQ(std::system((ffmpeg + "-filter_complex 'asplit=6,join=inputs=6:channel_layout=5.1' -c:a aac " +
                         P("music/surround.m4a")).c_str()),
            0);
  ASSERT_EQ(std::system((ffmpeg + "-c:a aac " + P("music/mono.m4a")).c_str()), 0);
  ASSERT_EQ(std::system((ffmpeg + "-c:a wmav2 " + P("music/artists.wma")).c_str()), 0);
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys; from mutagen.asf import ASF; f = ASF(sys.argv[1]);"
                         " f[\"Author\"] = [\"First\", \"Second\", \"Third\"]; f.save()' " +
                         P("music/artists.wma")).c_str()),
            0);
  const CliOutcome r = Scan();
  EXPECT_EQ(r.code, 0) << r.err;
  // Path order is artists.wma, mono.m4a, surround.m4a, so 1;1;6 shows that both AAC files report
  // what the stream holds.
  EXPECT_EQ(Query("SELECT channels FROM tracks ORDER BY path"), "1;1;6;");
  // The query does not filter by track. It works because the two AAC files carry no artist, which
  // leaves the WMA's three values as the whole table, in tag order.
  EXPECT_EQ(Query("SELECT artist FROM track_artists ORDER BY position"), "First;Second;Third;");
}

// Root reads through permission bits, so the scans run as nobody there.
TEST_F(ScanCli, WhatCannotBeReadKeepsItsRowsAndIsNamed) {
  std::string as_user;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    // The scan runs under another user id, which must be able to enter the scratch folder and
    // create the library in it.
    fs::permissions(dir_, fs::perms::all);
  }
  fs::create_directories(P("music/locked/deep"));
  Make("a.flac", kFlac, {"A", "", "", "", 0, ""});
  Make("locked/b.flac", kFlac, {"B", "", "", "", 0, ""});
  Make("locked/deep/c.flac", kFlac, {"C", "", "", "", 0, ""});
  const std::string d = Make("sub/d.flac", kFlac, {"D", "", "", "", 0, ""});
  // This comes after the files are made, so that the other user can read them all and the first
  // scan gives a full set of four rows to protect.
  for (const auto &e : fs::recursive_directory_iterator(dir_))
    fs::permissions(e.path(), fs::perms::all);
  auto scan = [&](const std::string &dir) {
    return RunVorna("scan --db " + db_ + " " + P(dir), as_user);
  };
  CliOutcome first = scan("music");
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(Rows().size(), 4u);

  // Each case locks one path and scans one folder: a subfolder, a nested one, a single file, the
  // scanned root, and a subfolder given as the root.
  struct Case {
    std::string locked, scanned;  // made mode 000, then scanned
    std::vector<std::string> named;  // on stderr, each with its reason
  } cases[] = {
      {"music/locked", "music", {P("music/locked") + ": Permission denied"}},
      {"music/locked/deep", "music", {P("music/locked/deep") + ": Permission denied"}},
      {"music/sub/d.flac", "music", {d + ": cannot open: Permission denied"}},
      {"music", "music", {P("music") + ": Permission denied"}},
      {"music/locked", "music/locked", {P("music/locked") + ": Permission denied"}},
  };
  for (const Case &c : cases) {
    fs::permissions(P(c.locked), fs::perms::none);
    // A changed time makes the locked file one the scan must read again.
    if (c.locked == "music/sub/d.flac")
      fs::last_write_time(d, fs::last_write_time(d) + std::chrono::seconds(2));
    const CliOutcome r = scan(c.scanned);
    // Access comes back before the checks, so a failed expectation cannot leave a locked path
    // behind for the next case or for the removal of the scratch folder.
    fs::permissions(P(c.locked), fs::perms::all);
    EXPECT_EQ(r.code, 1) << c.locked;
    for (const std::string &n : c.named)
      EXPECT_NE(r.err.find("vorna scan: skipped " + n + "\n"), std::string::npos)
          << c.locked << ": " << r.err;
    // The leading space matters: without it "10 removed" would match as well.
    EXPECT_NE(r.out.find(" 0 removed, "), std::string::npos) << c.locked << ": " << r.out;
    EXPECT_EQ(Rows().size(), 4u) << c.locked;
  }
}

TEST_F(ScanCli, SymlinkedFoldersAreFollowedEachRealFolderOnce) {
  fs::create_directories(P("music/real"));
  fs::create_directories(P("elsewhere"));
  Make("real/x.flac", kFlac, {"X", "", "", "", 0, ""});
  Write("elsewhere/y.flac", kFlac, 2, 44100, Sine(-20, 440, 44100, 1.0, 2));
  // The walk meets a-link before real, yet x.flac must be stored once and under real/. A walk that
  // kept the first path it met would store a-link/x.flac.
  fs::create_directory_symlink(P("music/real"), P("music/a-link"));  // sorts first
  fs::create_directory_symlink(P("elsewhere"), P("music/outside"));
  // The target is relative to the link's own folder, so loop leads from music/real back to music.
  // A walk that did not remember visited folders would go round without end.
  fs::create_directory_symlink("..", P("music/real/loop"));
  // The name ends in .flac but the target does not exist. The scan must pass over it and still
  // exit 0.
  fs::create_symlink(P("music/nowhere"), P("music/dangling.flac"));
  const CliOutcome r = Scan();
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> paths;
  for (const auto &[path, row] : Rows()) paths.push_back(path);
  // outside/y.flac keeps the path through the link, since its real folder lies beside music/ and
  // is reached no other way.
  EXPECT_EQ(paths, (std::vector<std::string>{"outside/y.flac", "real/x.flac"}));
}

TEST_F(ScanCli, AFlacCutShortIsStoredWithTheDurationItsFramesReach) {
  for (const char *name : {"whole.flac", "cut.flac"})
    Write(std::string("music/") + name, kFlac, 2, 44100, Sine(-20, 440, 44100, 10.0, 2));
  // Four tenths of a ten second file reach a little under 4 seconds, because headers take part of
  // the bytes. That is why the message must begin with "3." while the rounded duration may be 3.0
  // or 4.0.
  fs::resize_file(P("music/cut.flac"), fs::file_size(P("music/cut.flac")) * 4 / 10);
  const CliOutcome r = Scan();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("vorna scan: " + P("music/cut.flac") + ": cut short, 3."),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("whole.flac"), std::string::npos) << r.err;
  // Rows() expects durations of one second, so the plain query is used. Path order puts cut.flac
  // first.
  const std::string rows = Query("SELECT round(duration) FROM tracks ORDER BY path");
  EXPECT_TRUE(rows == "4.0;10.0;" || rows == "3.0;10.0;") << rows;
}

TEST_F(ScanCli, UsageErrorsAndALibraryOfAnotherShape) {
  // The command line itself is wrong in these cases, so the exit code is 2 and the reason is
  // followed by the hint to --help. The comparison covers all of stderr.
  struct Case {
    std::string args, err;
  } cases[] = {
      {"scan " + P("music"), "vorna scan: --db LIBRARY is needed\n"},
      {"scan --db " + db_, "vorna scan: at least one DIR is needed\n"},
      {"scan --db", "vorna scan: --db needs a LIBRARY\n"},
      {"scan --fast --db x " + P("music"), "vorna scan: unknown option --fast\n"},
  };
  for (const Case &c : cases) {
    CliOutcome r = RunVorna(c.args);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.err, c.err + "Try 'vorna scan --help'.\n") << c.args;
  }
  sqlite3 *db = nullptr;
  sqlite3_open(db_.c_str(), &db);
  // A table called tracks with other columns stands for somebody else's database. The scan must
  // refuse it and not add to it.
  sqlite3_exec(db, "CREATE TABLE tracks(title TEXT, artist TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  CliOutcome r = Scan();
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("not a library made by vorna scan"), std::string::npos) << r.err;
}

// A library that cannot be created for want of room names the reason.
TEST_F(ScanCli, ALibraryOnAFullDiskSaysWhy) {
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "a tmpfs of its own takes root and mount namespaces";
  Make("a.flac", kFlac, {"Love Me", "Elvin", "Songs", "", 1, ""});
  // The output folder lies outside the small tmpfs, which will be full by the time the scan's
  // stderr and exit code are written.
  const std::string mnt = P("mnt"), out = P("out");
  std::filesystem::create_directory(mnt);
  std::filesystem::create_directory(out);
  // Writing 2 MB into 1 MB fills the disk and makes head fail, so a ';' and not '&&' leads on to
  // the scan. The mount lives in the namespace made by unshare and goes away with it, so nothing
  // needs unmounting.
  const std::string script = "mount -t tmpfs -o size=1m tmpfs " + mnt + " && head -c 2m /dev/zero >" +
                             mnt + "/fill 2>/dev/null; " VORNA_CLI_PATH " scan --db " + mnt +
                             "/lib.db " + P("music") + " 2>" + out + "/err; echo $? >" + out + "/rc";
  // The script sits in single quotes, so $? is expanded by the inner shell and holds the scan's
  // exit code. The shell itself ends with a successful echo, hence the 0 expected here.
  ASSERT_EQ(std::system(("unshare -m sh -c '" + script + "'").c_str()), 0);
  EXPECT_EQ(Slurp(out + "/rc"), "2\n");
  EXPECT_EQ(Slurp(out + "/err"), "vorna scan: cannot open " + mnt + "/lib.db: database or disk is full\n");
}

}  // namespace
}  // namespace vorna_test
