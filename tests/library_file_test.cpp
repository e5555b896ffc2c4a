// The library file as other programs see it: plain SQLite that Debian's
// sqlite3 shell can check, vacuum and write, another program's database
// left byte for byte as it was when refused, an older library upgraded in
// place, and two scans at once each counting what they changed.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/vorna_helper.h"
#include "scan_fixture.h"

namespace vorna_test {
namespace {

using LibraryFile = ScanFixture;

// Runs `sql` on a connection of its own and closes it before returning, so the file is finished
// when a scan or Slurp opens it next. `with_functions` is needed for kVersion0: its index calls
// LCMapUpper, and without that function registered neither the index nor the rows under it could
// be written.
void Exec(const std::string &path, const std::string &sql, bool with_functions = false) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  if (with_functions)
    Tormel::Vorna::Core::VornaHelper::RegisterSQLiteUserFunctions(
        Tormel::Vorna::Core::Runtime::IntPtr(db), nullptr);
  char *err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// What Debian's sqlite3 shell prints for `sql` on `path`, and its status.
std::string Shell(const std::string &path, const std::string &sql, int &code) {
  // The SQL goes through a script file on standard input, so its quotes and line breaks need no
  // shell quoting. Errors land in the same text as the answers, and -bail turns the first one into
  // a nonzero status.
  const std::string script = path + ".sql", out = path + ".out";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before the shell reads it.
  std::ofstream(script) << sql;
  code = std::system(("sqlite3 -bail " + path + " <" + script + " >" + out + " 2>&1").c_str());
  const std::string text = Slurp(out);
  fs::remove(script);
  fs::remove(out);
  return text;
}

TEST_F(LibraryFile, PlainSqliteChecksVacuumsAndWritesTheLibraryAndPrefixSearchesUseTheIndex) {
  Make("a.flac", kFlac, {"ｶｾﾞﾉｳﾀ", "A\nB", "", "", 0, ""});
  Make("b.flac", kFlac, {"かぜ", "", "", "", 0, ""});
  Make("c.flac", kFlac, {"Love", "", "", "", 0, ""});
  ASSERT_EQ(Scan().code, 0);
  int code = 0;
  // The shell knows none of vorna's functions, so these writes pass only while no index or trigger
  // they touch calls one. char(1114111) is U+10FFFF, the highest code point, which makes the two
  // comparisons a prefix search: かぜ itself and longer keys such as かぜの fall inside.
  const std::string out = Shell(db_,
      "PRAGMA integrity_check;\n"
      "VACUUM;\n"
      "INSERT INTO tracks(path, title, size, mtime_ns) VALUES('/x.flac', 'x', 1, 1);\n"
      "INSERT INTO track_artists VALUES((SELECT id FROM tracks WHERE path = '/x.flac'), 0, 'X');\n"
      "UPDATE tracks SET title = 'y' WHERE path = '/x.flac';\n"
      "DELETE FROM tracks WHERE path = '/x.flac';\n"
      "SELECT count(*) FROM track_artists;\n"
      "EXPLAIN QUERY PLAN SELECT title FROM tracks\n"
      "  WHERE title_key >= 'かぜ' AND title_key < 'かぜ' || char(1114111);\n"
      "SELECT title FROM tracks WHERE title_key >= 'かぜ' AND title_key < 'かぜ' || char(1114111)\n"
      "  ORDER BY path;\n",
      code);
  EXPECT_EQ(code, 0) << out;
  // integrity_check prints ok, VACUUM and the writes print nothing, and the count is 2 because
  // a.flac's "A\nB" is stored as two artist rows; the empty artists of the other files add none.
  // Had X's row stayed, it would be 3.
  EXPECT_EQ(out.rfind("ok\n2\n", 0), 0u) << out;  // the trigger took X's artist row with it
  EXPECT_NE(out.find("USING INDEX tracks_title_key (title_key>? AND title_key<?)"),
            std::string::npos) << out;
  EXPECT_NE(out.find("ｶｾﾞﾉｳﾀ\nかぜ\n"), std::string::npos) << out;
}

TEST_F(LibraryFile, ARefusedDatabaseIsLeftByteForByteAsItWas) {
  Make("a.flac", kFlac, {"A", "", "", "", 0, ""});
  struct Case {
    // A case sets either `sql`, to build a database, or `text`, to write a plain file; the other
    // is null. `err` need only occur somewhere in the message.
    const char *name, *sql, *text, *err;
  } cases[] = {
      {"tracks of its own", "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT);"
                            "INSERT INTO tracks(title) VALUES('theirs');",
       nullptr, "not a library made by vorna scan (no such column: path)"},
      {"tables of its own", "CREATE TABLE songs(x); INSERT INTO songs VALUES(1);", nullptr,
       "not a library made by vorna scan"},
      {"not SQLite", nullptr, "just some notes, not a database\n", "file is not a database"},
      {"a newer library",
       "PRAGMA application_id = 1450144366; PRAGMA user_version = 7;"
       "CREATE TABLE tracks(path TEXT);",
       nullptr, "a library of schema version 7, newer than this vorna's 1"},
  };
  for (const Case &c : cases) {
    // Each case starts from no file, otherwise its tables would be added to the database of the
    // case before.
    fs::remove(db_);
    if (c.sql) Exec(db_, c.sql);
    if (c.text) std::ofstream(db_) << c.text;
    const std::string before = Slurp(db_);
    const CliOutcome r = Scan();
    EXPECT_EQ(r.code, 2) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
    EXPECT_TRUE(Slurp(db_) == before) << c.name;
    EXPECT_FALSE(fs::exists(db_ + "-journal")) << c.name;
  }
}

// The schema vorna wrote before its version 1, rows and all.
constexpr char kVersion0[] =
    "CREATE TABLE tracks(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, title TEXT NOT NULL,"
    " artist TEXT, album TEXT, album_artist TEXT, track_number INTEGER, duration REAL,"
    " sample_rate INTEGER, channels INTEGER, replaygain_track_gain REAL,"
    " replaygain_track_peak REAL, replaygain_album_gain REAL, replaygain_album_peak REAL,"
    " gain_measured INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL);"
    "CREATE INDEX tracks_folded_title ON tracks(LCMapUpper(title));";

TEST_F(LibraryFile, AnOlderLibraryIsUpgradedInPlace) {
  const std::string a = Make("a.flac", kFlac, {"ｶｾﾞ", "Beyoncé Knowlès\nGuest Ëxtra", "", "", 0, ""});
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Size and time in nanoseconds are stored exactly as the file has them (12 s and 5 ns give
  // 12000000005), so the old row looks up to date to a scan.
  const std::string mtime =
      std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
  // a.flac as version 0 stored it (its artists joined), and a row of a
  // folder this scan does not look at.
  Exec(db_, std::string(kVersion0) +
                "INSERT INTO tracks(path, title, artist, size, mtime_ns, replaygain_track_gain,"
                " gain_measured) VALUES('" + a + "', 'ｶｾﾞ', 'Beyoncé Knowlès Guest Ëxtra', " +
                std::to_string(st.st_size) + ", " + mtime + ", NULL, 0),"
                " ('/elsewhere/b.flac', 'カゼ', 'C', 10, 10, -3.5, 1);",
       true);
  const CliOutcome r = Scan();
  EXPECT_EQ(r.code, 0) << r.err;
  // a.flac counts as updated although its size and time match: the old row's joined artist text
  // does not show where one name ends, so the tags have to be read again. The row from /elsewhere
  // is neither removed nor counted.
  EXPECT_NE(r.out.find("0 added, 1 updated, 0 removed, 0 unchanged"), std::string::npos) << r.out;
  EXPECT_EQ(Query("PRAGMA user_version"), "1;");
  // This index calls LCMapUpper. Left in place, it would stop programs without that function from
  // writing tracks, and the shell check below relies on it being gone.
  EXPECT_EQ(Query("SELECT name FROM sqlite_schema WHERE name = 'tracks_folded_title'"), "");
  // The scan does not visit b.flac, so its key かぜ comes from the stored title カゼ, and its measured
  // gain of -3.5 must survive. The expected row order needs the test folder's path to sort after
  // /elsewhere.
  EXPECT_EQ(Query("SELECT path, title_key, artist, replaygain_track_gain, gain_measured"
                  " FROM tracks ORDER BY path"),
            "/elsewhere/b.flac|かぜ|C|-3.5|1;" + a + "|かぜ|Beyoncé Knowlès; Guest Ëxtra|-|0;");
  EXPECT_EQ(Query("SELECT artist FROM track_artists ORDER BY track_id, position"),
            "Beyoncé Knowlès;Guest Ëxtra;C;");
  int code = 0;
  EXPECT_EQ(Shell(db_, "PRAGMA integrity_check;", code), "ok\n");
}

TEST_F(LibraryFile, TwoScansAtOnceEachCountOnlyWhatTheyChanged) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    Make(n + ".flac", kFlac, {n, "", "", "", 0, ""});
  }
  const std::string scan = VORNA_CLI_PATH " scan --db " + db_ + " " + P("music");
  // The first scan runs in the background while the second runs in the foreground, and `wait`
  // holds the subshell until both are done. Its status is that of `wait`, so what the scans did is
  // read from their output files.
  ASSERT_EQ(std::system(("(" + scan + " >" + P("1.out") + " 2>&1 & " + scan + " >" + P("2.out") +
                         " 2>&1; wait)").c_str()),
            0);
  int added = 0, unchanged = 0;
  for (const char *name : {"1.out", "2.out"}) {
    const std::string out = Slurp(P(name));
    int a = -1, u = -1, up = -1, rm = -1;
    ASSERT_EQ(std::sscanf(out.substr(out.find(": ") + 2).c_str(),
                          "%d added, %d updated, %d removed, %d unchanged", &a, &up, &rm, &u),
              4) << out;
    EXPECT_EQ(up + rm, 0) << out;
    added += a;
    unchanged += u;
  }
  // Whichever scan stores a file, the other must find it unchanged. If one adds 25 and leaves 15,
  // the other adds 15 and leaves 25, and both sums are 40.
  EXPECT_EQ(added, kFiles);
  EXPECT_EQ(unchanged, kFiles);
  EXPECT_EQ(Query("SELECT count(*) FROM tracks"), std::to_string(kFiles) + ";");
}

}  // namespace
}  // namespace vorna_test
