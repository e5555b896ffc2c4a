// The library database: one row per audio file in `tracks`, plain SQLite
// that any sqlite3 can check, vacuum, read and write (no schema object
// calls a function of ours).
//
//   CREATE TABLE tracks(
//     id INTEGER PRIMARY KEY,
//     path TEXT NOT NULL UNIQUE,       -- absolute
//     title TEXT NOT NULL,             -- the tag, else the file's name (NFC)
//     artist TEXT, album TEXT, album_artist TEXT,   -- NFC; NULL when untagged
//     track_number INTEGER,            -- NULL when untagged
//     duration REAL, sample_rate INTEGER, channels INTEGER,
//     replaygain_track_gain REAL, replaygain_track_peak REAL,
//     replaygain_album_gain REAL, replaygain_album_peak REAL,
//     gain_measured INTEGER NOT NULL DEFAULT 0,  -- 1: measured, not tagged (NULL gain: silent)
//     size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,  -- how the file looked when read
//     title_key TEXT NOT NULL DEFAULT '');  -- LCMapUpper(SearchForm(title))
//   CREATE INDEX tracks_title_key ON tracks(title_key);
//   CREATE TABLE track_artists(      -- every ARTIST value; `artist` joins them with "; "
//     track_id INTEGER NOT NULL, position INTEGER NOT NULL, artist TEXT NOT NULL,
//     PRIMARY KEY(track_id, position)) WITHOUT ROWID;
//   CREATE INDEX track_artists_artist ON track_artists(artist);
//   CREATE TRIGGER tracks_delete_artists AFTER DELETE ON tracks
//     BEGIN DELETE FROM track_artists WHERE track_id = OLD.id; END;
//   PRAGMA application_id = 0x566f726e;  -- "Vorn"
//   PRAGMA user_version = 1;             -- kSchemaVersion
//
// The scan fills title_key (text_form.h's SearchForm, then LCMapUpper's
// folding: case, width, katakana to hiragana), so a lookup by folded title
// or a prefix of one is an ordinary index search:
//   SELECT title FROM tracks WHERE title_key = LCMapUpper('ｶｾﾞ')  -- 'ｶｾﾞ': pass SearchForm's text
//   SELECT title FROM tracks WHERE title_key >= :k AND title_key < :k || char(0x10FFFF)
// A program that writes rows itself leaves title_key '' unless it fills it.
//
// Version 0 was the same `tracks` without title_key, indexed on
// LCMapUpper(title), with no application id; it is upgraded in place.
#ifndef VORNA_LIBRARY_LIBRARY_SCHEMA_H_
#define VORNA_LIBRARY_LIBRARY_SCHEMA_H_

#include <string>

#include <sqlite3.h>

namespace Tormel::Vorna::Core::Library {

inline constexpr int kSchemaVersion = 1;
inline constexpr int kApplicationId = 0x566f726e;

// Opens `path` for writing, creating it and the schema when missing or
// upgrading an older library's, with the library's SQL functions
// installed. Everything that decides whether the file may be written (is
// it SQLite, is it a library, of which version) is read before anything
// is written, and the schema work is one transaction: a database that is
// refused is left byte for byte as it was. Null, with `error` set, when
// it cannot be opened or is refused.
sqlite3 *OpenLibraryForWriting(const std::string &path, std::string &error);

// The search key of a title as the scan stores it in title_key; `db`
// must have LCMapUpper installed. Empty when the folding fails.
std::string TitleKey(sqlite3 *db, const std::string &title);

}  // namespace Tormel::Vorna::Core::Library

#endif  // VORNA_LIBRARY_LIBRARY_SCHEMA_H_
