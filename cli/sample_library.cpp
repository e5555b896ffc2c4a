/*
 * Composes a list of tracks in memory and copies it into a SQLite table on request. The
 * hand-picked rows come first, then titles and artists joined from the word lists by a seeded
 * generator. The list is built on the first call to SampleTracks and kept for the rest of the
 * process, which LoadSampleLibrary relies on when it binds the text without copying it.
 */
#include "cli/sample_library.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace Tormel::Vorna::Core::Cli {

namespace {

// Hand-picked rows that the tour and the tests lean on: one of each
// spelling of the same words (kanji, katakana, hiragana, half-width,
// full-width), accented Latin, and a title with a line feed.
constexpr SampleTrack kFixed[] = {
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

// Word lists the rest of the library is composed from.
constexpr const char *kKanji[] = {"風", "夜", "星", "空", "海", "雨", "花", "月", "夢", "恋",
                                  "涙", "春", "夏", "秋", "冬", "桜", "雪", "光", "街", "道",
                                  "心", "君", "朝", "虹"};
constexpr const char *kKanjiEnd[] = {"の歌", "の詩", "に駆ける", "を待つ", "の向こう", "が降る",
                                     "物語", "と僕", "のワルツ", "をこえて"};
constexpr const char *kKatakana[] = {"サクラ", "ナミダ", "ユメ", "ヨル", "ソラ", "ウミ", "ホシ",
                                     "メロディー", "ラブソング", "ハート", "ドリーム", "カゼ"};
constexpr const char *kHiragana[] = {"さくら", "なみだ", "ゆめ", "よる", "そら", "うみ",
                                     "はる", "なつ", "あき", "ふゆ", "かぜ", "ほし"};
constexpr const char *kHalfWidth[] = {"ｻｸﾗ", "ﾕﾒ", "ﾖﾙ", "ｿﾗ", "ﾎｼ", "ｶｾﾞ", "ﾒﾛﾃﾞｨｰ", "ﾊｰﾄ"};
constexpr const char *kFullWidth[] = {"ＬＯＶＥ", "ＮＩＧＨＴ", "ＤＲＥＡＭ", "ＳＵＭＭＥＲ",
                                      "ＢＬＵＥ", "ＳＴＡＲ", "ＲＡＩＮ", "ＨＥＡＲＴ"};
constexpr const char *kAdjective[] = {"Blue", "Midnight", "Golden", "Electric", "Silent",
                                      "Lonely", "Summer", "Broken", "Wild", "Endless",
                                      "Crimson", "Velvet", "Neon", "Paper", "Distant"};
constexpr const char *kNoun[] = {"Night", "Rain", "Train", "Heart", "Dream", "River", "Road",
                                 "Fire", "Moon", "City", "Song", "Light", "Sky", "Garden"};
constexpr const char *kSuffix[] = {"", "", "", " (Live)", " (Remix)", " - Acoustic", " Blues",
                                   " Waltz"};
constexpr const char *kJapaneseArtist[] = {"星野 湊", "青山 ひかり", "ミナト", "さくら組",
                                           "夜空オーケストラ", "ユキノ", "はるのね", "月島 蓮",
                                           "ｿﾗﾉﾈ", "ＮＯＶＡ ＢＡＮＤ"};
constexpr const char *kWesternArtist[] = {"The Paper Lanterns", "Nora Vale", "Kestrel Lane",
                                          "Marlow & Finch", "Les Étoiles", "Otis Granger",
                                          "The Velvet Hours", "Søren Lund", "Ada Quill"};

// N comes from the array's type, so the index stays in range whatever the list's length. Each call
// moves `state` on, so adding, removing or reordering calls changes the draws after them, as does
// resizing a list for its own draws.
template <class T, size_t N>
const T &Pick(const T (&list)[N], unsigned &state) {
  state = state * 1103515245u + 12345u;  // fixed seed below: the same library every run
  // The low bits of such a generator repeat after short periods, so the upper ones choose: a
  // shifted value of 27 with 10 entries gives entry 7.
  return list[(state >> 16) % N];
}

struct Library {
  // `tracks` points into these strings, so they must not be changed, moved or reallocated once it
  // is filled. A copy of a Library would still point into the original's strings.
  std::vector<std::string> texts;  // owns the composed titles and artists
  std::vector<SampleTrack> tracks;

  Library() {
    std::vector<std::pair<std::string, std::string>> rows;
    unsigned state = 20261222;
    // Every kanji word with two endings, then kana, half-width and
    // full-width titles, then Western titles.
    for (const char *k : kKanji)
      for (int e = 0; e < 2; ++e) rows.emplace_back(std::string(k) + Pick(kKanjiEnd, state),
                                                    Pick(kJapaneseArtist, state));
    // Two rows a word: the word alone, then joined to one drawn from the same list, which can be
    // the word itself.
    for (const char *k : kKatakana) {
      rows.emplace_back(k, Pick(kJapaneseArtist, state));
      rows.emplace_back(std::string(k) + "・" + Pick(kKatakana, state), Pick(kJapaneseArtist, state));
    }
    for (const char *h : kHiragana) {
      rows.emplace_back(h, Pick(kJapaneseArtist, state));
      rows.emplace_back(std::string(h) + "の" + Pick(kKanji, state), Pick(kJapaneseArtist, state));
    }
    for (const char *h : kHalfWidth) rows.emplace_back(h, Pick(kJapaneseArtist, state));
    for (const char *f : kFullWidth) {
      rows.emplace_back(f, Pick(kJapaneseArtist, state));
      rows.emplace_back(std::string(f) + "の" + Pick(kKanji, state), Pick(kWesternArtist, state));
    }
    // Twelve different nouns after each adjective, so no title repeats.
    constexpr size_t kNouns = std::size(kNoun);
    // The starting noun moves on by 5 with each adjective, so that the nouns left out vary. With
    // 14 nouns, a = 1 takes 5 to 13 and then 0 to 2, leaving out 3 and 4. An inner count above 14
    // would repeat pairs.
    for (size_t a = 0; a < std::size(kAdjective); ++a)
      for (size_t n = 0; n < 12; ++n)
        rows.emplace_back(std::string(kAdjective[a]) + " " + kNoun[(a * 5 + n) % kNouns] +
                              Pick(kSuffix, state),
                          Pick(kWesternArtist, state));

    texts.reserve(2 * rows.size());
    for (auto &[title, artist] : rows) {
      texts.push_back(std::move(title));
      texts.push_back(std::move(artist));
    }
    tracks.assign(std::begin(kFixed), std::end(kFixed));
    // Titles sit at even indexes, each followed by its artist. The pointers are taken only now
    // that `texts` has stopped growing. The 300 composed rows follow the 17 fixed ones, 317 in
    // all.
    for (size_t i = 0; i < texts.size(); i += 2)
      tracks.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  }
};

}  // namespace

std::span<const SampleTrack> SampleTracks() {
  static const Library library;
  return library.tracks;
}

// An existing `tracks` table is kept with its rows, so a second call on the same database appends
// the whole list again.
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
  // One transaction spares a commit for each row, and lets a failed insert take back the rows
  // before it.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const SampleTrack &t : SampleTracks()) {
    // SQLITE_STATIC makes SQLite use the pointer as it is, which holds because the library's
    // strings outlive the statement.
    sqlite3_bind_text(insert, 1, t.title, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, t.artist, -1, SQLITE_STATIC);
    rc = sqlite3_step(insert);
    // The statement must be reset before it can be bound again. The step's code is already in rc,
    // so nothing is lost by ignoring what the reset returns.
    sqlite3_reset(insert);
    if (rc != SQLITE_DONE) break;
  }
  sqlite3_finalize(insert);
  // The list is never empty, so rc holds the last step's code here: SQLITE_DONE if the loop ran to
  // its end, which is turned into SQLITE_OK for the caller, otherwise the error that stopped it.
  sqlite3_exec(db, rc == SQLITE_DONE ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace Tormel::Vorna::Core::Cli
