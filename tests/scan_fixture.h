// The scan tests' fixture: a folder music/ of real files made with
// libsndfile and tagged with TagLib, a library file beside it, and the
// library's rows as text.
#ifndef VORNA_TESTS_SCAN_FIXTURE_H_
#define VORNA_TESTS_SCAN_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "cli_runner.h"

namespace vorna_test {

namespace fs = std::filesystem;

// Makes the audio files that the scan tests work on, runs the scan and turns the library into text
// that is easy to compare. Make writes a sine and hands the path to Tag, which applies one of
// these structs; Scan then runs the tool on music/, and Rows or Query reads what it stored. The
// scratch folder and the library path are the shared state, and SetUp must have run before any of
// it is used. Reading opens a fresh read-only connection each time, so a check cannot change the
// library.
struct Tags {
  std::string title, artist, album, album_artist;  // artist: values apart by '\n'
  // 0 means no track number: Tag turns it into an empty value, which erases the key.
  unsigned track = 0;
  std::string track_gain;  // REPLAYGAIN_TRACK_GAIN, when not empty
};

class ScanFixture : public AudioDir {
 protected:
  void SetUp() override {
    AudioDir::SetUp();
    fs::create_directories(dir_ / "music" / "sub");
    // Just a path: no file is made here, so a test can let the first scan create the library or
    // put its own database there.
    db_ = P("library.db");
  }

  // A second of a quiet sine in `name` under music/, tagged with `tags`.
  std::string Make(const std::string &name, int format, const Tags &tags, int channels = 2) {
    const std::string path = Write("music/" + name, format, channels, 44100,
                                   Sine(-20, 440, 44100, 1.0, channels));
    Tag(path, tags);
    return path;
  }

  // Returns void because ASSERT_* leaves the function with a plain return. It can be called again
  // on the same file to change its tags, as the second-scan test does.
  static void Tag(const std::string &path, const Tags &tags) {
    TagLib::FileRef f(path.c_str());
    ASSERT_FALSE(f.isNull()) << path;
    // Starting from the file's present properties keeps the keys that Tags does not cover.
    TagLib::PropertyMap map = f.file()->properties();
    auto set = [&](const char *key, const std::string &v) {
      // An empty value removes the key, so tagging a file again also clears what an earlier call
      // had set.
      if (v.empty())
        map.erase(key);
      else
        map.replace(key, TagLib::StringList(TagLib::String(v, TagLib::String::UTF8)));
    };
    set("TITLE", tags.title);
    TagLib::StringList artists;
    // For "A\nB" the first pass takes at 0, nl 1 and gives "A"; the next takes at 2, where find
    // fails and min turns npos into the size 3, and gives "B"; at 4 the loop ends. A trailing
    // newline adds no empty artist.
    for (size_t at = 0, nl; at < tags.artist.size(); at = nl + 1) {
      nl = std::min(tags.artist.find('\n', at), tags.artist.size());
      artists.append(TagLib::String(tags.artist.substr(at, nl - at), TagLib::String::UTF8));
    }
    if (artists.isEmpty())
      map.erase("ARTIST");
    else
      map.replace("ARTIST", artists);
    set("ALBUM", tags.album);
    set("ALBUMARTIST", tags.album_artist);
    set("TRACKNUMBER", tags.track ? std::to_string(tags.track) : "");
    set("REPLAYGAIN_TRACK_GAIN", tags.track_gain);
    f.file()->setProperties(map);
    ASSERT_TRUE(f.save()) << path;
  }

  CliOutcome Scan(const std::string &extra = "") {
    return RunVorna("scan --db " + db_ + " " + extra + " " + P("music"));
  }

  // path (relative to music/) -> "title|artist|album|album_artist|track|rate|channels|gain"
  std::map<std::string, std::string> Rows() const {
    std::map<std::string, std::string> rows;
    sqlite3 *db = nullptr;
    // Read-only also means that a missing library is not created by looking at it. The prepare
    // below then fails the test, and the loop gets no rows.
    sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT path, title, ifnull(artist, '-'), ifnull(album, '-'),"
                                 " ifnull(album_artist, '-'), ifnull(track_number, '-'),"
                                 " sample_rate, channels, ifnull(replaygain_track_gain, '-'),"
                                 " duration FROM tracks",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // Stored paths begin with the folder as it was given to the scan, so cutting this prefix
    // leaves names such as "sub/b.ogg".
    const std::string prefix = P("music") + "/";
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string path = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
      std::string row;
      // Columns 1 to 8 form the text. Column 9, the duration, is checked apart because a lossy
      // format need not give exactly one second.
      for (int c = 1; c < 9; ++c)
        row += std::string(c > 1 ? "|" : "") +
               reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
      // This holds for the one second files that Make writes; a test with other lengths has to use
      // Query.
      EXPECT_NEAR(sqlite3_column_double(stmt, 9), 1.0, 0.1) << path;
      rows[path.substr(prefix.size())] = row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  // The rows of `sql` on the library, plain SQLite without our functions:
  // columns apart by '|', each row ending in ';'.
  std::string Query(const std::string &sql) const {
    std::string out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const unsigned char *v = sqlite3_column_text(stmt, c);
        if (c) out += '|';
        // A NULL column shows as "-", the same mark that Rows() uses.
        out += v ? reinterpret_cast<const char *>(v) : "-";
      }
      out += ";";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  std::string db_;
};

constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kOgg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
constexpr int kMp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

}  // namespace vorna_test

#endif  // VORNA_TESTS_SCAN_FIXTURE_H_
