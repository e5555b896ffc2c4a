// LCMapUpper and the folding layer under it against the locale mapping
// service's own answers: tests/data/lcmap_oracle.txt, written by
// scripts/lcmap-oracle (its header says how a line reads).
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/locale_map.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

using namespace Tormel::Vorna::Core::Platform;

struct Call {
  std::u16string source;
  int capacity;  // the source's length unless the line says otherwise
  bool failed;
  std::u16string result;
  int line;
};

bool ParseUnits(const std::string &hex, std::u16string *out) {
  if (hex.empty() || hex.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 4) {
    size_t used = 0;
    unsigned long u = std::stoul(hex.substr(i, 4), &used, 16);
    if (used != 4) return false;
    out->push_back(static_cast<char16_t>(u));
  }
  return true;
}

std::vector<Call> ReadOracle() {
  std::ifstream in(VORNA_SOURCE_DIR "/tests/data/lcmap_oracle.txt");
  EXPECT_TRUE(in) << "cannot read tests/data/lcmap_oracle.txt";
  std::vector<Call> calls;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    size_t space = text.find(' '), at = text.find('@');
    Call c{{}, 0, false, {}, line};
    bool ok = space != std::string::npos &&
              ParseUnits(text.substr(0, std::min(space, at)), &c.source);
    c.capacity = static_cast<int>(c.source.size());
    if (ok && at < space) c.capacity = std::stoi(text.substr(at + 1, space - at - 1));
    std::string result = ok ? text.substr(space + 1) : "";
    c.failed = result == "-";
    ok = ok && (c.failed || ParseUnits(result, &c.result));
    EXPECT_TRUE(ok) << "unreadable line " << line << ": " << text;
    if (ok) calls.push_back(c);
  }
  return calls;
}

const std::vector<Call> &Oracle() {
  static const std::vector<Call> calls = ReadOracle();
  return calls;
}

std::string Hex(const std::u16string &s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

std::string Answer(bool failed, const std::u16string &result) {
  return failed ? "-" : Hex(result);
}

bool IsVoicedWaRow(char16_t u) { return u >= 0x30F7 && u <= 0x30FA; }
bool IsLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 form of a text, or nothing when it holds an unpaired surrogate
// (which UTF-8 cannot carry).
std::optional<std::string> Utf8(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (IsLead(s[i]) && i + 1 < s.size() && IsTrail(s[i + 1]))
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (IsLead(s[i]) || IsTrail(s[i]))
      return std::nullopt;
    static constexpr unsigned kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
    int extra = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    out += static_cast<char>(kLead[extra] | (c >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
  }
  return out;
}

std::string HexBytes(const std::string &s) {
  std::string out;
  char buf[4];
  for (unsigned char b : s) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Collects mismatches and reports the first few with their count, so one
// wrong table entry does not print a thousand lines.
class Mismatches {
 public:
  void Add(const Call &c, const std::string &expected, const std::string &got) {
    if (++count_ <= 20)
      ADD_FAILURE() << "line " << c.line << ": " << Hex(c.source) << " expected " << expected
                    << ", got " << got;
  }
  ~Mismatches() { EXPECT_EQ(count_, 0) << "calls that differ from the service"; }

 private:
  int count_ = 0;
};

TEST(LCMapOracle, CoversTheBmpAndTheSequences) {
  std::set<char16_t> bmp;
  size_t longer = 0;
  for (const Call &c : Oracle()) {
    if (c.source.size() == 1 && c.capacity == 1) bmp.insert(c.source[0]);
    longer += c.source.size() > 1;
  }
  EXPECT_EQ(bmp.size(), 0xFFFFu);
  EXPECT_EQ(bmp.count(0), 0u);
  EXPECT_GT(longer, 1000u);
}

// The layer is a stand-in for the service: every answer, failures and the
// longer folds of ヷヸヹヺ included, is the service's.
TEST(LCMapOracle, PlatformLayerAnswersAsTheService) {
  Mismatches mismatches;
  for (const Call &c : Oracle()) {
    std::u16string dest(static_cast<size_t>(c.capacity), u'\0');
    int r = LCMapStringW(0x0411, LCMAP_HALFWIDTH | LCMAP_HIRAGANA | LCMAP_UPPERCASE,
                         c.source.data(), static_cast<int>(c.source.size()), dest.data(),
                         c.capacity);
    dest.resize(static_cast<size_t>(r));
    std::string got = Answer(r == 0, dest), expected = Answer(c.failed, c.result);
    if (got != expected) mismatches.Add(c, expected, got);
  }
}

// What LCMapUpper answers where it keeps ヷヸヹヺ as they are: the
// service's fold of every other unit (or pair), each on its own as the
// service folds them, which the sequences in the file bear out.
std::u16string KeepingVoicedWaRow(const std::u16string &source,
                                  const std::map<std::u16string, std::u16string> &alone) {
  std::u16string out;
  for (size_t i = 0; i < source.size();) {
    size_t len = IsLead(source[i]) && i + 1 < source.size() && IsTrail(source[i + 1]) ? 2 : 1;
    std::u16string piece = source.substr(i, len);
    auto it = alone.find(piece);
    out += IsVoicedWaRow(piece[0]) || it == alone.end() ? piece : it->second;
    i += len;
  }
  return out;
}

// SQLite reads bound UTF-16 that starts with U+FEFF or U+FFFE as a
// byte-order mark and drops it; a mark of our own in front keeps the text
// whole.
void BindUtf16(sqlite3_stmt *stmt, const std::u16string &text) {
  std::u16string bound = text;
  if (bound[0] == 0xFEFF || bound[0] == 0xFFFE) bound.insert(bound.begin(), 0xFEFF);
  sqlite3_bind_text16(stmt, 1, bound.data(), static_cast<int>(bound.size() * 2),
                      SQLITE_TRANSIENT);
}

class LCMapOracleSql : public ::testing::TestWithParam<const char *> {};

// Every call at LCMapUpper's own capacity, through SQL in a database of
// each encoding, bound and read back in that encoding. A UTF-8 database
// cannot hold an unpaired surrogate, so those calls are asked of UTF-16
// ones only.
TEST_P(LCMapOracleSql, LCMapUpperAnswersAsTheServiceButKeepsTheVoicedWaRow) {
  const std::string encoding = GetParam();
  const bool utf8 = encoding == "UTF-8";
  std::map<std::u16string, std::u16string> alone;
  for (const Call &c : Oracle())
    if (!c.failed && c.capacity == static_cast<int>(c.source.size()) &&
        (c.source.size() == 1 || (c.source.size() == 2 && IsLead(c.source[0]))))
      alone.emplace(c.source, c.result);

  sqlite3 *db = OpenMemory();
  Exec(db, "PRAGMA encoding = '" + encoding + "'");
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  sqlite3_stmt *stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT LCMapUpper(?1)", -1, &stmt, nullptr), SQLITE_OK);

  Mismatches mismatches;
  size_t asked = 0;
  for (const Call &c : Oracle()) {
    if (c.capacity != static_cast<int>(c.source.size())) continue;
    std::optional<std::string> source8 = Utf8(c.source);
    if (utf8 && !source8) continue;  // an unpaired surrogate
    ++asked;

    bool keeps = false;
    for (char16_t u : c.source) keeps = keeps || IsVoicedWaRow(u);
    std::u16string folded = keeps ? KeepingVoicedWaRow(c.source, alone) : c.failed ? u"" : c.result;

    if (utf8)
      sqlite3_bind_text(stmt, 1, source8->data(), static_cast<int>(source8->size()), SQLITE_STATIC);
    else
      BindUtf16(stmt, c.source);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // A UTF-8 answer is compared as bytes: SQLite's own UTF-8 reader would
    // turn U+FFFE and U+FFFF into U+FFFD on the way to UTF-16.
    std::string got, expected;
    if (utf8) {
      got = HexBytes(std::string(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)),
                                 static_cast<size_t>(sqlite3_column_bytes(stmt, 0))));
      expected = HexBytes(Utf8(folded).value_or("?"));
    } else {
      const void *t = sqlite3_column_text16(stmt, 0);
      got = Hex(std::u16string(static_cast<const char16_t *>(t),
                               static_cast<size_t>(sqlite3_column_bytes16(stmt, 0)) / 2));
      expected = Hex(folded);
    }
    sqlite3_reset(stmt);
    if (got != expected) mismatches.Add(c, expected, got);
  }
  EXPECT_GT(asked, 60000u);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Encodings, LCMapOracleSql,
                         ::testing::Values("UTF-8", "UTF-16le", "UTF-16be"),
                         [](const auto &info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace vorna_test
