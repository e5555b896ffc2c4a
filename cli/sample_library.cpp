#include "cli/sample_library.h"

namespace vorna_cli {

namespace {

constexpr SampleTrack kTracks[] = {
    {"Love Me Tender", "Elvin Parsley"},
    {"love song", "The Quiet Hours"},
    {"Lovely Day", "Bill Winters"},
    {"Glove Box Blues", "Muddy Banks"},
    {"Endless Love", "Diane Rossi"},
    {"Crazy Little Thing", "Royal Order"},
    {"Ärger im Paradies", "Die Ärzteschaft"},
    {"Café del Mar", "José Padilla Jr."},
    {"風の歌", "村上 遥"},
    {"カゼノウタ", "カゼ"},
    {"ｶﾞｰﾙﾌﾚﾝﾄﾞ", "ｱｲﾄﾞﾙ"},
    {"ガールフレンド", "アイドル"},
    {"がーるふれんど", "あいどる"},
    {"ＡＢＣの歌", "ＭＩＫＵ"},
    {"abc song", "kids choir"},
    {"夜に駆ける", "ヨアソビ"},
    {"Line one\nline two", "Newline Test"},
};

}  // namespace

std::span<const SampleTrack> SampleTracks() { return kTracks; }

int LoadSampleLibrary(sqlite3 *db) {
  int rc = sqlite3_exec(db,
                        "CREATE TABLE IF NOT EXISTS tracks("
                        "id INTEGER PRIMARY KEY, title TEXT, artist TEXT)",
                        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt *insert = nullptr;
  rc = sqlite3_prepare_v2(db, "INSERT INTO tracks(title, artist) VALUES(?, ?)", -1, &insert,
                          nullptr);
  if (rc != SQLITE_OK) return rc;
  for (const SampleTrack &t : kTracks) {
    sqlite3_bind_text(insert, 1, t.title, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, t.artist, -1, SQLITE_STATIC);
    rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) break;
  }
  sqlite3_finalize(insert);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace vorna_cli
