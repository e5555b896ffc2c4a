// LCMapUpper on random UTF-16 (unpaired surrogates and 0 units included),
// through a real connection and through the locale mapping directly,
// against a model of the three foldings written here from their rules.
//
// Besides equality with the model: the result is never longer than the
// text, folding it again changes nothing, and the mapping reads and writes
// only inside exactly sized heap blocks (ASan watches their edges).
#include <unicode/uchar.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "platform/locale_map.h"

namespace vorna_fuzz {
namespace {

using Units = std::u16string;

// Half-width katakana U+FF66..U+FF9D, read as hiragana (0: U+FF70, the
// prolonged sound mark, which has none).
char16_t HalfKana(char16_t u) {
  static const char16_t kRow[] =
      u"をぁぃぅぇぉゃゅょっ\0あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわん";
  return kRow[u - 0xFF66];
}

// The hiragana that `h` and a half-width mark write as one, or 0.
char16_t WithMark(char16_t h, char16_t mark) {
  static const Units kVoiceable = u"かきくけこさしすせそたちつてと";
  static const Units kHaRow = u"はひふへほ";
  if (kHaRow.find(h) != Units::npos) return static_cast<char16_t>(h + (mark == 0xFF9E ? 1 : 2));
  if (mark != 0xFF9E) return 0;
  if (kVoiceable.find(h) != Units::npos) return static_cast<char16_t>(h + 1);
  return h == u'う' ? u'ゔ' : 0;
}

// Width and kana for one BMP unit; 0 when neither applies.
char16_t WidthOrKana(char16_t u) {
  if (u >= 0xFF01 && u <= 0xFF5E) return static_cast<char16_t>(u - 0xFEE0);
  if (u >= 0x30A1 && u <= 0x30F6) return static_cast<char16_t>(u - 0x60);
  static const struct { char16_t from, to; } kPairs[] = {
      {0x3000, 0x0020}, {0xFFE0, 0x00A2}, {0xFFE1, 0x00A3}, {0xFFE2, 0x00AC}, {0xFFE3, 0x00AF},
      {0xFFE4, 0x00A6}, {0xFFE5, 0x00A5}, {0xFFE6, 0x20A9}, {0x3001, 0xFF64}, {0x3002, 0xFF61},
      {0x300C, 0xFF62}, {0x300D, 0xFF63}, {0x30FB, 0xFF65}, {0x30FC, 0xFF70}, {0x309B, 0xFF9E},
      {0x309C, 0xFF9F}, {0x30FD, 0x309D}, {0x30FE, 0x309E}};
  for (auto p : kPairs)
    if (p.from == u) return p.to;
  return 0;
}

Units Model(const Units &in) {
  Units out;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t u = in[i];
    bool lead = u >= 0xD800 && u <= 0xDBFF, trail = u >= 0xDC00 && u <= 0xDFFF;
    if (lead && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      UChar32 c = u_toupper(0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
      if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(c);
      }
    } else if (lead || trail) {
      out += u;
    } else if (u >= 0xFF66 && u <= 0xFF9D && u != 0xFF70) {
      char16_t h = HalfKana(u);
      char16_t composed = i + 1 < in.size() && (in[i + 1] == 0xFF9E || in[i + 1] == 0xFF9F)
                              ? WithMark(h, in[i + 1])
                              : 0;
      if (composed) ++i;
      out += composed ? composed : h;
    } else {
      char16_t w = WidthOrKana(u);
      out += static_cast<char16_t>(u_toupper(w ? w : u));
    }
  }
  return out;
}

// The mapping itself, with the source and destination in blocks of exactly
// n units, so one unit beyond either is outside its allocation.
Units MapDirect(const Units &text) {
  if (text.empty()) return Units();
  int n = static_cast<int>(text.size());
  std::unique_ptr<char16_t[]> src(new char16_t[text.size()]);
  std::unique_ptr<char16_t[]> dest(new char16_t[text.size()]);
  text.copy(src.get(), text.size());
  using namespace Tormel::Vorna::Core::Platform;
  int r = LCMapStringW(GetUserDefaultLCID(), LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE,
                       src.get(), n, dest.get(), n);
  FUZZ_CHECK(r >= 1 && r <= n, "mapping answered " + std::to_string(r) + " for " +
                                   std::to_string(n) + " units");
  return Units(dest.get(), static_cast<size_t>(r));
}

// A UTF-8 database converts a bound UTF-16 text to UTF-8 and back on its
// way to the function, and SQLite's conversion replaces unpaired
// surrogates and U+FFFE/U+FFFF; a UTF-16 database hands the units over
// untouched, so the function meets them as they are.
sqlite3_stmt *PrepareUtf16(const char *sql) {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    sqlite3_exec(d, "PRAGMA encoding = 'UTF-16le'", nullptr, nullptr, nullptr);
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    return d;
  }();
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

Units MapSql(sqlite3_stmt *stmt, const Units &text) {
  sqlite3_bind_text16(stmt, 1, text.data(), static_cast<int>(text.size() * 2), SQLITE_STATIC);
  FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW, "LCMapUpper failed");
  FUZZ_CHECK(sqlite3_column_type(stmt, 0) == SQLITE_TEXT, "LCMapUpper answered a non-text");
  const auto *p = static_cast<const char16_t *>(sqlite3_column_text16(stmt, 0));
  Units out(p, static_cast<size_t>(sqlite3_column_bytes16(stmt, 0)) / 2);
  sqlite3_reset(stmt);
  return out;
}

std::string HexUnits(const Units &u) {
  return Hex(std::string_view(reinterpret_cast<const char *>(u.data()), u.size() * 2));
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  static sqlite3_stmt *stmt = PrepareUtf16("SELECT LCMapUpper(?1)");

  // Bytes pairwise as units; a unit 0 ends the text the function sees.
  Units raw(size / 2, 0);
  std::memcpy(raw.data(), data, raw.size() * 2);
  Units text = raw.substr(0, raw.find(char16_t(0)));

  Units want = Model(text);
  Units direct = MapDirect(text);
  FUZZ_CHECK(direct == want, "direct " + HexUnits(text) + " -> " + HexUnits(direct));
  FUZZ_CHECK(direct.size() <= text.size(), "longer than the text");
  FUZZ_CHECK(MapDirect(direct) == direct, "not idempotent on " + HexUnits(text));

  // Through SQL with the 0 unit and whatever follows it bound as well. A
  // leading U+FEFF or U+FFFE is a byte-order mark to SQLite, which drops or
  // honours it on its side of the call: not ours to model.
  if (!raw.empty() && (raw[0] == 0xFEFF || raw[0] == 0xFFFE)) return 0;
  Units sql = MapSql(stmt, raw);
  FUZZ_CHECK(sql == want, "SQL " + HexUnits(raw) + " -> " + HexUnits(sql));
  return 0;
}
