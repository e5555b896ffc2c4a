// LCMapUpper and the folding layer under it against the locale mapping
// service's own answers: tests/data/lcmap_oracle.txt, written by
// scripts/lcmap-oracle (its header says how a line reads).
#include <unicode/ustring.h>

#include <cstdio>
#include <fstream>
#include <map>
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
    size_t len = U16_IS_LEAD(source[i]) && i + 1 < source.size() && U16_IS_TRAIL(source[i + 1])
                     ? 2
                     : 1;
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
        (c.source.size() == 1 || (c.source.size() == 2 && U16_IS_LEAD(c.source[0]))))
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
    UErrorCode status = U_ZERO_ERROR;
    std::string source8(c.source.size() * 3, '\0');
    int32_t len8 = 0;
    u_strToUTF8(source8.data(), static_cast<int32_t>(source8.size()), &len8, c.source.data(),
                static_cast<int32_t>(c.source.size()), &status);
    if (utf8 && U_FAILURE(status)) continue;  // an unpaired surrogate
    ++asked;
    source8.resize(static_cast<size_t>(len8));

    bool keeps = false;
    for (char16_t u : c.source) keeps = keeps || IsVoicedWaRow(u);
    std::string expected = keeps ? Hex(KeepingVoicedWaRow(c.source, alone))
                                 : Hex(c.failed ? u"" : c.result);

    if (utf8)
      sqlite3_bind_text(stmt, 1, source8.data(), len8, SQLITE_STATIC);
    else
      BindUtf16(stmt, c.source);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    std::u16string got;
    if (utf8) {
      // Read as UTF-8 and decode here: SQLite's own UTF-8 reader would
      // turn U+FFFE and U+FFFF into U+FFFD on the way back.
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
      int bytes = sqlite3_column_bytes(stmt, 0);
      got.resize(static_cast<size_t>(bytes));
      int32_t units = 0;
      status = U_ZERO_ERROR;
      u_strFromUTF8(got.data(), bytes, &units, t, bytes, &status);
      ASSERT_TRUE(U_SUCCESS(status)) << "line " << c.line;
      got.resize(static_cast<size_t>(units));
    } else {
      const void *t = sqlite3_column_text16(stmt, 0);
      got.assign(static_cast<const char16_t *>(t),
                 static_cast<size_t>(sqlite3_column_bytes16(stmt, 0)) / 2);
    }
    sqlite3_reset(stmt);
    if (Hex(got) != expected) mismatches.Add(c, expected, Hex(got));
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
