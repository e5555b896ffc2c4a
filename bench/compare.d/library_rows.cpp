/*
 * Builds a synthetic music library from a seed, describes which scripts its titles use, and writes
 * it to an SQLite table. GenerateLibrary first draws a pool of artists, then for each row picks a
 * title style, an artist and a track number, and joins them into a path. All draws come from one
 * Mixer passed by reference, so adding, removing or reordering a draw changes everything generated
 * after it. DescribeMix and LoadLibrary just read the finished rows.
 */
#include "library_rows.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace vorna_compare {

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere.
class Mixer {
 public:
  explicit Mixer(uint64_t seed) : state_(seed) {}
  // Adds an odd constant to the state, wrapping at 64 bits, so the state takes every value before
  // it repeats; the shifts and multiplications then scatter the bits. A Mixer passed by value
  // would make the caller repeat the same draws.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Below `n`; the modulo bias is irrelevant at these sizes.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // Below(100) gives 0 to 99, so 0 is never true and 100 is always true. One draw is used up
  // either way.
  bool Percent(unsigned p) { return Below(100) < p; }
  template <size_t N>
  std::string_view Pick(const std::array<std::string_view, N> &words) {
    return words[Below(N)];
  }

 private:
  uint64_t state_;
};

// The declared size must match the number of words: with too few, the rest would be empty views
// that Pick could return. The words are in lower case, and AppendCapitalised raises the first
// letter where a title wants it.
constexpr std::array<std::string_view, 48> kEnglish = {
    "love",      "night",   "dream",   "blue",   "heart",  "rain",    "city",    "song",
    "dance",     "fire",    "summer",  "moon",   "road",   "home",    "light",   "star",
    "river",     "shadow",  "morning", "angel",  "baby",   "train",   "window",  "ocean",
    "memory",    "silver",  "golden",  "winter", "wild",   "forever", "tonight", "lonely",
    "sweet",     "broken",  "paper",   "glass",  "garden", "highway", "echo",    "velvet",
    "satellite", "thunder", "honey",   "mirror", "neon",   "sunday",  "little",  "again"};

constexpr std::array<std::string_view, 18> kAccented = {
    "café",  "naïve",   "señorita", "über", "déjà", "vu",    "ça",     "mañana",   "für",
    "élise", "coração", "são",      "noël", "zoë",  "crème", "fiancé", "ångström", "été"};

constexpr std::array<std::string_view, 10> kFullWidth = {
    "ＬＯＶＥ", "ＴＯＫＹＯ", "ＮＩＧＨＴ", "ＤＲＥＡＭ", "２０２０",
    "ＢＬＵＥ", "ｋａｚｅ",   "ＳＴＡＲ",   "Ｒｏｃｋ",   "ＰＯＰ"};

constexpr std::array<std::string_view, 8> kHalfKana = {"ｶﾞｰﾙ", "ﾗﾌﾞ", "ｿﾝｸﾞ",   "ﾅｲﾄ",
                                                       "ﾕﾒ",   "ｶｾﾞ", "ﾊﾟｰﾃｨｰ", "ﾐﾗｲ"};

constexpr std::array<std::string_view, 14> kKatakana = {
    "カゼ",   "ラブ",   "ソング",   "ミライ", "ナイト", "ドリーム",   "ガール",
    "サクラ", "ヒカリ", "メモリー", "ハート", "スター", "トーキョー", "ユメ"};

constexpr std::array<std::string_view, 12> kHiragana = {"かぜ",   "よる",   "ゆめ", "さくら",
                                                        "ひかり", "そら",   "こい", "うた",
                                                        "なみだ", "あした", "きみ", "ぼく"};

constexpr std::array<std::string_view, 18> kKanji = {"風", "夜",   "夢",   "桜",   "歌",   "空",
                                                     "恋", "東京", "花火", "雪",   "海",   "月",
                                                     "星", "涙",   "未来", "季節", "約束", "風景"};

constexpr std::array<std::string_view, 7> kParticles = {"の", "に", "と", "が", "を", "へ", "で"};

// AppendSuffix uses these as printf formats and passes at most one argument, so a form may hold
// one %d or one %s, not both.
constexpr std::array<std::string_view, 8> kSuffixes = {
    " (Live)",       " (Remastered %d)", " - Single Version", " (feat. %s)",
    " Op. %d No. 2", " Pt. 2",           " (%d Mix)",         " [Bonus Track]"};

constexpr std::array<std::string_view, 12> kSurnames = {
    "宮野", "高橋", "森", "佐倉", "青木", "北川", "藤原", "中村", "小野", "水瀬", "桐谷", "浅井"};

constexpr std::array<std::string_view, 20> kSyllables = {
    "ka", "mi", "ro",  "sa", "na", "to", "ri", "el",  "an", "mar",
    "lo", "ve", "den", "jo", "lu", "ne", "ta", "ber", "is", "qu"};

void AppendCapitalised(std::string &out, std::string_view word) {
  size_t start = out.size();
  out += word;
  // Taken after the append, which may move the string's buffer. Words that start with neither a to
  // z nor the byte C3, such as the Japanese ones, stay as they are.
  char &c = out[start];
  if (c >= 'a' && c <= 'z') {
    c = static_cast<char>(c - 'a' + 'A');
  } else if (static_cast<unsigned char>(c) == 0xC3 && out.size() > start + 1) {
    // à..þ (U+00E0..U+00FE, but not the sign ÷) sit 0x20 above À..Þ.
    char &low = out[start + 1];
    const unsigned char b = static_cast<unsigned char>(low);
    // "élise" starts with C3 A9; A9 less 20 is 89, and C3 89 is É.
    if (b >= 0xA0 && b <= 0xBE && b != 0xB7) low = static_cast<char>(b - 0x20);
  }
}

std::string InventedName(Mixer &m) {
  std::string name;
  for (size_t n = 2 + m.Below(2); n > 0; --n) name += m.Pick(kSyllables);
  // Relies on every syllable starting with a plain a to z: "mi" and "ro" become "Miro".
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// A fixed pool of artists, so the ordered scan meets runs of repeats the
// way a real library sorted by artist does.
std::vector<std::string> ArtistPool(Mixer &m, size_t size) {
  std::vector<std::string> pool;
  pool.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    std::string a;
    // Six shapes with equal odds. Names may repeat in the pool, so its size counts entries, not
    // distinct artists.
    switch (m.Below(6)) {
      case 0:
        a = "The ";
        AppendCapitalised(a, m.Pick(kEnglish));
        a += ' ';
        AppendCapitalised(a, m.Pick(kEnglish));
        a += 's';
        break;
      case 1:
        a = InventedName(m) + " " + InventedName(m);
        break;
      case 2:
        a = std::string(m.Pick(kSurnames)) + std::string(m.Pick(kHiragana));
        break;
      case 3:
        a = std::string(m.Pick(kKatakana)) + (m.Percent(50) ? "楽団" : "ズ");
        break;
      case 4:
        a = InventedName(m) + " & " +
            std::string(m.Percent(50) ? m.Pick(kAccented) : m.Pick(kEnglish));
        break;
      default:
        a = std::string(m.Pick(kFullWidth)) + " " + std::string(m.Pick(kHalfKana));
        break;
    }
    pool.push_back(std::move(a));
  }
  return pool;
}

// `artists` must not be empty, since Below(0) would divide by zero. Numbers run from 1960 to 2023,
// as in " (1987 Mix)". Pool names fit the buffer easily; snprintf would cut a much longer one,
// possibly in the middle of a character.
void AppendSuffix(Mixer &m, std::string &t, const std::vector<std::string> &artists) {
  std::string_view form = m.Pick(kSuffixes);
  char buf[128];
  if (form.find("%d") != std::string_view::npos)
    std::snprintf(buf, sizeof buf, std::string(form).c_str(), 1960 + static_cast<int>(m.Below(64)));
  else if (form.find("%s") != std::string_view::npos)
    std::snprintf(buf, sizeof buf, std::string(form).c_str(),
                  artists[m.Below(artists.size())].c_str());
  else
    std::snprintf(buf, sizeof buf, "%s", std::string(form).c_str());
  t += buf;
}

std::string WesternTitle(Mixer &m, const std::vector<std::string> &artists) {
  std::string t;
  // Makes sure that some titles begin with this word in both cases: about 1.4% of these titles get
  // "Love" from here and 0.6% get "love". One to five more words follow, which may include it
  // again.
  if (m.Percent(2)) t = m.Percent(70) ? "Love" : "love";
  for (size_t n = 1 + m.Below(5); n > 0; --n) {
    if (!t.empty()) t += ' ';
    std::string_view w = m.Percent(10) ? m.Pick(kAccented) : m.Pick(kEnglish);
    if (m.Percent(70))
      AppendCapitalised(t, w);
    else
      t += w;
  }
  if (m.Percent(15)) AppendSuffix(m, t, artists);
  return t;
}

std::string JapaneseTitle(Mixer &m) {
  std::string t;
  for (size_t n = 1 + m.Below(3); n > 0; --n) {
    // Words are joined by a particle instead of a space, as in 夜の夢.
    if (!t.empty()) t += m.Pick(kParticles);
    switch (m.Below(3)) {
      case 0:
        t += m.Pick(kKanji);
        break;
      case 1:
        t += m.Pick(kHiragana);
        break;
      default:
        t += m.Pick(kKatakana);
        break;
    }
  }
  if (m.Percent(20)) {
    t += ' ';
    AppendCapitalised(t, m.Pick(kEnglish));
  }
  return t;
}

// One to three words. When every draw lands on the English list the title is plain ASCII, and
// DescribeMix counts it as such.
std::string WidthTitle(Mixer &m) {
  std::string t;
  for (size_t n = 1 + m.Below(3); n > 0; --n) {
    if (!t.empty()) t += ' ';
    switch (m.Below(3)) {
      case 0:
        t += m.Pick(kFullWidth);
        break;
      case 1:
        t += m.Pick(kHalfKana);
        break;
      default:
        AppendCapitalised(t, m.Pick(kEnglish));
        break;
    }
  }
  return t;
}

std::string MixedTitle(Mixer &m) {
  std::string t;
  // Two to five words, each from one of seven lists with equal odds and left in the case the list
  // has.
  for (size_t n = 2 + m.Below(4); n > 0; --n) {
    if (!t.empty()) t += ' ';
    switch (m.Below(7)) {
      case 0:
        t += m.Pick(kEnglish);
        break;
      case 1:
        t += m.Pick(kAccented);
        break;
      case 2:
        t += m.Pick(kFullWidth);
        break;
      case 3:
        t += m.Pick(kHalfKana);
        break;
      case 4:
        t += m.Pick(kKatakana);
        break;
      case 5:
        t += m.Pick(kHiragana);
        break;
      default:
        t += m.Pick(kKanji);
        break;
    }
  }
  return t;
}

}  // namespace

std::vector<LibraryRow> GenerateLibrary(size_t count, uint64_t seed) {
  Mixer m(seed);
  // Drawn before the first row and independent of `count`, so with the same seed a shorter library
  // is the beginning of a longer one.
  const std::vector<std::string> artists = ArtistPool(m, 5000);
  std::vector<LibraryRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    LibraryRow r;
    // One draw against running limits: 50% Western, 28% Japanese, 10% width variants and 12%
    // mixed. A 77 is still Japanese, a 78 is a width title.
    const size_t kind = m.Below(100);
    if (kind < 50)
      r.title = WesternTitle(m, artists);
    else if (kind < 78)
      r.title = JapaneseTitle(m);
    else if (kind < 88)
      r.title = WidthTitle(m);
    else
      r.title = MixedTitle(m);
    // A few artists hold many tracks, most hold a handful.
    const size_t a = m.Percent(30) ? m.Below(50) : m.Below(artists.size());
    // The 70% branch can also hit the first 50 entries. In 100,000 rows, each of those gets about
    // 614 tracks and each other entry about 14.
    r.artist = artists[a];
    char track[8];
    std::snprintf(track, sizeof track, "%02u", static_cast<unsigned>(1 + m.Below(20)));
    // The number is padded to two digits, 01 to 20, giving names like "07 Blue Rain.flac". Nothing
    // keeps paths distinct, and the table does not demand it.
    r.path = "/srv/music/" + r.artist + "/" + track + " " + r.title + ".flac";
    rows.push_back(std::move(r));
  }
  return rows;
}

// Counts titles, not characters. A title with both kanji and hiragana counts under both, so the
// percentages can add up to more than 100.
std::string DescribeMix(const std::vector<LibraryRow> &rows) {
  // Inside this function these names hide the word lists called the same. kNames must follow this
  // order, and kKinds stays last because it serves as the count.
  enum Kind { kAsciiOnly, kAccented, kWidth, kKatakana, kHiragana, kKanji, kKinds };
  static const char *kNames[kKinds] = {"ASCII only", "accented Latin", "full/half-width",
                                       "katakana",   "hiragana",       "kanji"};
  size_t seen[kKinds] = {};
  for (const LibraryRow &r : rows) {
    bool has[kKinds] = {};
    const auto *p = reinterpret_cast<const unsigned char *>(r.title.data());
    const auto *end = p + r.title.size();
    while (p < end) {
      // Decode one UTF-8 sequence; the generator writes only valid ones.
      char32_t cp = *p;
      int extra = cp < 0x80 ? 0 : cp < 0xE0 ? 1 : cp < 0xF0 ? 2 : 3;
      // Keeps the payload bits of the lead byte. For 風, bytes E9 A2 A8, two bytes follow, the mask
      // is 0F and leaves 9; adding six bits from each of the others gives U+98A8.
      if (extra > 0) cp &= 0x3F >> extra;
      for (++p; extra > 0 && p < end; --extra, ++p) cp = (cp << 6) | (*p & 0x3F);
      // Half-width kana fall in the FF00 block, so they count as width variants and not as
      // katakana.
      if (cp >= 0xC0 && cp <= 0x24F)
        has[kAccented] = true;
      else if (cp >= 0xFF00 && cp <= 0xFFEF)
        has[kWidth] = true;
      else if (cp >= 0x30A0 && cp <= 0x30FF)
        has[kKatakana] = true;
      else if (cp >= 0x3040 && cp <= 0x309F)
        has[kHiragana] = true;
      else if (cp >= 0x4E00 && cp <= 0x9FFF)
        has[kKanji] = true;
    }
    // True when none of the other ranges was met, so "カゼ Love" is katakana and not ASCII.
    has[kAsciiOnly] =
        !(has[kAccented] || has[kWidth] || has[kKatakana] || has[kHiragana] || has[kKanji]);
    for (int k = 0; k < kKinds; ++k) seen[k] += has[k];
  }
  std::string out;
  for (int k = 0; k < kKinds; ++k) {
    char buf[64];
    // Shares are rounded to whole percents, and an empty library prints 0% instead of dividing by
    // zero.
    std::snprintf(buf, sizeof buf, "%s%s %.0f%%", k ? ", " : "", kNames[k],
                  rows.empty()
                      ? 0.0
                      : 100.0 * static_cast<double>(seen[k]) / static_cast<double>(rows.size()));
    out += buf;
  }
  return out;
}

void LoadLibrary(sqlite3 *db, const std::vector<LibraryRow> &rows) {
  // One transaction spans all the inserts; without BEGIN, SQLite would commit after every row.
  sqlite3_exec(db,
               "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT, artist TEXT, path TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tracks(title, artist, path) VALUES(?1, ?2, ?3)", -1, &ins,
                     nullptr);
  for (const LibraryRow &r : rows) {
    // SQLITE_STATIC avoids a copy, which works because the row's strings stay put until the step
    // below is done.
    sqlite3_bind_text(ins, 1, r.title.data(), static_cast<int>(r.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, r.artist.data(), static_cast<int>(r.artist.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.path.data(), static_cast<int>(r.path.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    // A stepped statement must be reset before it can take the next row's values.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // Creating the index after the inserts builds it in one pass, instead of updating it for every
  // row.
  sqlite3_exec(db, "COMMIT; CREATE INDEX tracks_artist ON tracks(artist)", nullptr, nullptr,
               nullptr);
}

}  // namespace vorna_compare
