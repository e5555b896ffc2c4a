// LCMapUpper on random UTF-16 (unpaired surrogates and 0 units included),
// through a UTF-16 and a UTF-8 connection and through the locale mapping
// directly, against the locale mapping service's own answers for every
// BMP unit (tests/data/lcmap_oracle.txt), folded unit by unit as the
// service folds them.
//
// Besides equality with those answers: the SQL result is never longer than
// the text and folding it again changes nothing, and the mapping reads and
// writes only inside exactly sized heap blocks (ASan watches their edges).
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "platform/locale_map.h"

namespace vorna_fuzz {
namespace {

using Units = std::u16string;

bool IsVoicedWaRow(char16_t u) { return u >= 0x30F7 && u <= 0x30FA; }

// The service's answer for each BMP unit alone, from the oracle file's
// one-unit lines; ヷヸヹヺ, whose answers take two units, from the lines
// that give them room.
const std::array<Units, 0x10000> &Oracle() {
  static const std::array<Units, 0x10000> *table = [] {
    auto *t = new std::array<Units, 0x10000>();
    std::ifstream in(VORNA_SOURCE_DIR "/tests/data/lcmap_oracle.txt");
    std::string line;
    auto units = [](const std::string &hex) {
      Units out;
      for (size_t i = 0; i + 4 <= hex.size(); i += 4)
        out += static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16));
      return out;
    };
    while (std::getline(in, line)) {
      // One-unit sources only: "0041 0041", or "30F7@4 FF9CFF9E".
      if (line.size() < 6 || line[0] == '#' || (line[4] != ' ' && line[4] != '@')) continue;
      Units src = units(line.substr(0, 4));
      std::string result = line.substr(line.find(' ') + 1);
      if (result != "-") (*t)[src[0]] = units(result);
    }
    for (uint32_t u = 1; u < 0x10000; ++u)
      if ((*t)[u].empty() && !(u >= 0xD800 && u <= 0xDFFF)) {
        std::printf("oracle has no answer for U+%04X\n", u);
        std::abort();
      }
    return t;
  }();
  return *table;
}

// Default casing of a supplementary code point: upper case only where it
// lowers back (the oracle file holds only a few of these).
UChar32 UpperSupplementary(UChar32 c) {
  UChar32 upper = u_toupper(c);
  return u_tolower(upper) == c ? upper : c;
}

// The service's fold of `in`; with `keep_wa_row`, ヷヸヹヺ stay as they are,
// as LCMapUpper keeps them.
Units Model(const Units &in, bool keep_wa_row) {
  Units out;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t u = in[i];
    bool lead = u >= 0xD800 && u <= 0xDBFF, trail = u >= 0xDC00 && u <= 0xDFFF;
    if (lead && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      UChar32 c = UpperSupplementary(0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
      if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(c);
      }
    } else if (lead || trail || (keep_wa_row && IsVoicedWaRow(u))) {
      out += u;
    } else {
      out += Oracle()[u];
    }
  }
  return out;
}

// The mapping itself, with the source in a block of exactly n units and
// the destination in one of exactly `capacity`, so one unit beyond either
// is outside its allocation. 0 units back when it fails.
Units MapDirect(const Units &text, size_t capacity) {
  if (text.empty()) return Units();
  std::unique_ptr<char16_t[]> src(new char16_t[text.size()]);
  std::unique_ptr<char16_t[]> dest(new char16_t[capacity]);
  text.copy(src.get(), text.size());
  using namespace Tormel::Vorna::Core::Platform;
  int r = LCMapStringW(GetUserDefaultLCID(), LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE,
                       src.get(), static_cast<int>(text.size()), dest.get(),
                       static_cast<int>(capacity));
  FUZZ_CHECK(r >= 0 && static_cast<size_t>(r) <= capacity, "mapping answered " + std::to_string(r));
  return Units(dest.get(), static_cast<size_t>(r));
}

// A UTF-16 database hands the units over untouched, unpaired surrogates
// included, so the function meets them as they are.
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

Units Step(sqlite3_stmt *stmt) {
  FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW, "LCMapUpper failed");
  FUZZ_CHECK(sqlite3_column_type(stmt, 0) == SQLITE_TEXT, "LCMapUpper answered a non-text");
  const auto *p = static_cast<const char16_t *>(sqlite3_column_text16(stmt, 0));
  Units out(p, static_cast<size_t>(sqlite3_column_bytes16(stmt, 0)) / 2);
  sqlite3_reset(stmt);
  return out;
}

// SQLite reads a bound UTF-16 text that starts with U+FEFF or U+FFFE as a
// byte-order mark; a mark of our own in front is the one it drops.
Units MapUtf16(sqlite3_stmt *stmt, const Units &text) {
  Units bound = text;
  if (!bound.empty() && (bound[0] == 0xFEFF || bound[0] == 0xFFFE)) bound.insert(0, 1, 0xFEFF);
  sqlite3_bind_text16(stmt, 1, bound.data(), static_cast<int>(bound.size() * 2), SQLITE_STATIC);
  return Step(stmt);
}

// Through the UTF-8 connection: bound as UTF-8, read back as UTF-8 and
// decoded here (SQLite's own decoder would turn U+FFFE and U+FFFF into
// U+FFFD). Only for text without unpaired surrogates, which UTF-8 cannot
// hold.
bool MapUtf8(const Units &text, Units *out) {
  static sqlite3_stmt *stmt = Prepare("SELECT LCMapUpper(?1)");
  UErrorCode status = U_ZERO_ERROR;
  std::string utf8(text.size() * 3, '\0');
  int32_t len = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &len, text.data(),
              static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  sqlite3_bind_text(stmt, 1, utf8.data(), len, SQLITE_STATIC);
  FUZZ_CHECK(sqlite3_step(stmt) == SQLITE_ROW, "LCMapUpper failed (UTF-8)");
  const char *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
  int bytes = sqlite3_column_bytes(stmt, 0);
  out->assign(static_cast<size_t>(bytes), u'\0');
  int32_t units = 0;
  u_strFromUTF8(out->data(), bytes, &units, p, bytes, &status);
  sqlite3_reset(stmt);
  FUZZ_CHECK(U_SUCCESS(status), "LCMapUpper answered ill-formed UTF-8");
  out->resize(static_cast<size_t>(units));
  return true;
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

  // The layer answers as the service: with room for ヷヸヹヺ's two units,
  // and failing without it.
  Units service = Model(text, false);
  Units direct = MapDirect(text, 2 * text.size());
  FUZZ_CHECK(direct == service, "direct " + HexUnits(text) + " -> " + HexUnits(direct));
  FUZZ_CHECK(MapDirect(text, text.size()) == (service.size() > text.size() ? Units() : service),
             "direct at the text's length " + HexUnits(text));

  // LCMapUpper keeps ヷヸヹヺ, so its answer is never longer and is its own
  // fold. The 0 unit and whatever follows it are bound as well.
  Units want = Model(text, true);
  Units sql = MapUtf16(stmt, raw);
  FUZZ_CHECK(sql == want, "SQL " + HexUnits(raw) + " -> " + HexUnits(sql));
  FUZZ_CHECK(sql.size() <= text.size(), "longer than the text");
  FUZZ_CHECK(MapUtf16(stmt, sql) == sql, "not idempotent on " + HexUnits(text));
  Units utf8;
  if (MapUtf8(text, &utf8)) FUZZ_CHECK(utf8 == want, "UTF-8 SQL " + HexUnits(text));
  return 0;
}
