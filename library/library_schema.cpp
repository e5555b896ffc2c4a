/*
 * Decides what a database file is by reading it, and only then creates, upgrades or refuses it.
 * Inspect sorts the file into a State. OpenLibraryForWriting hands back a current library at once,
 * closes a refused one, and passes an empty or version 0 file to BringUpToDate, which inspects
 * again under the write lock and does the schema work in one transaction. The SQL functions must
 * be registered first, because FillTitleKeys and TitleKey both run SearchForm in C++ and then
 * LCMapUpper in SQL, which keeps their keys equal.
 */
#include "library/library_schema.h"

#include <vector>

#include "host/vorna_helper.h"
#include "library/text_form.h"

namespace Tormel::Vorna::Core::Library {

namespace {

// A new library is also created in this shape and then taken through kToV1, so new and upgraded
// files end with the same schema. Columns added by an upgrade belong in the upgrade text, not
// here.
constexpr char kTracksV0[] =
    "CREATE TABLE tracks("
    "  id INTEGER PRIMARY KEY,"
    "  path TEXT NOT NULL UNIQUE,"
    "  title TEXT NOT NULL,"
    "  artist TEXT, album TEXT, album_artist TEXT,"
    "  track_number INTEGER,"
    "  duration REAL, sample_rate INTEGER, channels INTEGER,"
    "  replaygain_track_gain REAL, replaygain_track_peak REAL,"
    "  replaygain_album_gain REAL, replaygain_album_peak REAL,"
    "  gain_measured INTEGER NOT NULL DEFAULT 0,"
    "  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL);";

// From version 0 to 1. title_key is filled by the caller; the rows are
// marked to be read again (no file has mtime_ns -1), since version 0
// joined an artist's values into one and kept text in the tag's form.
constexpr char kToV1[] =
    "DROP INDEX IF EXISTS tracks_folded_title;"
    "ALTER TABLE tracks ADD COLUMN title_key TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX tracks_title_key ON tracks(title_key);"
    "CREATE TABLE track_artists("
    "  track_id INTEGER NOT NULL, position INTEGER NOT NULL, artist TEXT NOT NULL,"
    "  PRIMARY KEY(track_id, position)) WITHOUT ROWID;"
    "CREATE INDEX track_artists_artist ON track_artists(artist);"
    "CREATE TRIGGER tracks_delete_artists AFTER DELETE ON tracks"
    "  BEGIN DELETE FROM track_artists WHERE track_id = OLD.id; END;"
    "INSERT INTO track_artists SELECT id, 0, artist FROM tracks WHERE artist IS NOT NULL;"
    "UPDATE tracks SET mtime_ns = -1;"
    "PRAGMA application_id = 1450144366;"  // kApplicationId
    "PRAGMA user_version = 1;";

// Every column the scan writes: a `tracks` table of another shape (a
// hand-made one, say) is refused rather than altered.
constexpr char kCheck[] =
    "SELECT path, title, artist, album, album_artist, track_number, duration, sample_rate,"
    " channels, replaygain_track_gain, replaygain_track_peak, replaygain_album_gain,"
    " replaygain_album_peak, gain_measured, size, mtime_ns FROM tracks LIMIT 0";

enum class State { kEmpty, kVersion0, kCurrent, kRefused };

// Runs a query for one integer and turns SQLITE_ROW into SQLITE_OK. A query without a row returns
// SQLITE_DONE and leaves `value` alone, which Inspect counts as a failure.
int IntPragma(sqlite3 *db, const char *sql, int &value) {
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    value = sqlite3_column_int(stmt, 0);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Reads, and writes nothing: what the file is, and whether we may write it.
State Inspect(sqlite3 *db, std::string &error) {
  int objects = 0, tracks = 0, app = 0, version = 0;
  // sqlite3_open_v2 does not read the file's content, so a file that is not SQLite is first
  // noticed here, by a failing query.
  if (IntPragma(db, "SELECT count(*) FROM sqlite_schema", objects) != SQLITE_OK ||
      IntPragma(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'tracks'",
                tracks) != SQLITE_OK ||
      IntPragma(db, "PRAGMA application_id", app) != SQLITE_OK ||
      IntPragma(db, "PRAGMA user_version", version) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return State::kRefused;
  }
  if (app == kApplicationId) {
    if (version == kSchemaVersion) return State::kCurrent;
    error = "a library of schema version " + std::to_string(version) + ", newer than this vorna's " +
            std::to_string(kSchemaVersion);
    return State::kRefused;
  }
  // All three must be zero. A file with no tables but user_version 3 is not empty: it falls to the
  // next test, where tracks == 0 refuses it.
  if (objects == 0 && app == 0 && version == 0) return State::kEmpty;
  if (app != 0 || tracks == 0) {
    error = "not a library made by vorna scan (a database of another program)";
    return State::kRefused;
  }
  // Preparing resolves the column names without running the query, so a missing column fails here.
  // Finalizing the null statement left by that failure does nothing, and sqlite3_errmsg below
  // still gives the reason.
  sqlite3_stmt *check = nullptr;
  const int rc = sqlite3_prepare_v2(db, kCheck, -1, &check, nullptr);
  sqlite3_finalize(check);
  if (rc != SQLITE_OK || version != 0) {
    error = std::string("not a library made by vorna scan (") +
            (rc != SQLITE_OK ? sqlite3_errmsg(db) : "an unknown user_version") + ")";
    return State::kRefused;
  }
  return State::kVersion0;
}

// Fills title_key for every row, as the scan would.
int FillTitleKeys(sqlite3 *db) {
  // The titles are collected first, so the reading statement is finished before the same table is
  // updated.
  std::vector<std::pair<sqlite3_int64, std::string>> rows;
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT id, title FROM tracks", -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    rows.emplace_back(sqlite3_column_int64(stmt, 0),
                      reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_prepare_v2(db, "UPDATE tracks SET title_key = LCMapUpper(?2) WHERE id = ?1", -1,
                          &stmt, nullptr);
  for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i) {
    const std::string form = SearchForm(rows[i].second);
    sqlite3_bind_int64(stmt, 1, rows[i].first);
    // SQLITE_TRANSIENT makes SQLite copy the text: `form` dies at the end of each round while the
    // binding stays on the statement.
    sqlite3_bind_text(stmt, 2, form.data(), static_cast<int>(form.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Creates or upgrades the schema in one transaction, deciding again inside
// it: another scan may have done the work meanwhile.
int BringUpToDate(sqlite3 *db, std::string &error) {
  // IMMEDIATE takes the write lock now. A plain BEGIN would take it only at the first write, and
  // another process could change the schema after Inspect had looked.
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return rc;
  }
  switch (Inspect(db, error)) {
    case State::kEmpty:
      rc = sqlite3_exec(db, kTracksV0, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, kToV1, nullptr, nullptr, nullptr);
      break;
    case State::kVersion0:
      rc = sqlite3_exec(db, kToV1, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = FillTitleKeys(db);
      break;
    // Another process finished the work between the two inspections, so an empty transaction is
    // committed.
    case State::kCurrent:
      break;
    case State::kRefused:
      rc = SQLITE_ERROR;
      break;
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // The message is read before ROLLBACK can replace it, and one already set by Inspect is kept.
    // The rollback also undoes the statements of a schema text that failed halfway.
    if (error.empty()) error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

}  // namespace

sqlite3 *OpenLibraryForWriting(const std::string &path, std::string &error) {
  sqlite3 *db = nullptr;
  // Opening creates nothing but an empty file, and only when none was there.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open usually still yields a handle, which holds the message and must be closed. It is
  // null only when memory ran out, and closing null does nothing.
  if (rc != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  Tormel::Vorna::Core::VornaHelper::RegisterSQLiteUserFunctions(
      Tormel::Vorna::Core::Runtime::IntPtr(db), nullptr);
  // Set before the first query, so that Inspect and BEGIN IMMEDIATE wait up to 5 seconds for
  // another process's lock.
  sqlite3_busy_timeout(db, 5000);
  const State state = Inspect(db, error);
  if (state == State::kRefused ||
      (state != State::kCurrent && BringUpToDate(db, error) != SQLITE_OK)) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

std::string TitleKey(sqlite3 *db, const std::string &title) {
  const std::string form = SearchForm(title);
  std::string key;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT LCMapUpper(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    // SQLITE_STATIC is enough here, as `form` outlives the statement.
    sqlite3_bind_text(stmt, 1, form.data(), static_cast<int>(form.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW)
      key.assign(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  return key;
}

}  // namespace Tormel::Vorna::Core::Library
