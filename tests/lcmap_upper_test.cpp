// LCMapUpper through SQL: UTF-16 in and out, the empty text on failure.
#include "sql/lcmap_upper.h"

#include <string>
#include <utility>

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

class LCMapUpperTest : public SqliteTest {
 protected:
  // LCMapUpper(?1) with `in` bound as UTF-16, read back as UTF-16;
  // "<null>" for NULL.
  std::u16string Map(const std::u16string &in, sqlite3 *db = nullptr) {
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db ? db : db_, "SELECT LCMapUpper(?1)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text16(stmt, 1, in.data(), static_cast<int>(in.size() * 2), SQLITE_TRANSIENT);
    std::u16string out = u"<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const void *t = sqlite3_column_text16(stmt, 0);
      int bytes = sqlite3_column_bytes16(stmt, 0);
      out = t ? std::u16string(static_cast<const char16_t *>(t), static_cast<size_t>(bytes) / 2)
              : u"<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }
};

TEST_F(LCMapUpperTest, FoldsTextsFromSql) {
  struct Case {
    const char *sql, *expected;
  };
  const Case cases[] = {
      {"LCMapUpper('abc')", "ABC"},
      {"LCMapUpper('ＡＢＣ１２３')", "ABC123"},
      {"LCMapUpper('カタカナ')", "かたかな"},
      {"LCMapUpper('ガール') || LCMapUpper('がーる') || LCMapUpper('ｶﾞｰﾙ')", "がｰるがｰるｶﾞｰﾙ"},
      {"LCMapUpper('ヷカ') || LCMapUpper('ヺ')", "ヷかヺ"},  // kept, not emptied
      {"hex(LCMapUpper(char(0xFEFF) || 'a'))", "EFBBBF41"},
      {"hex(LCMapUpper('a' || char(0xFFFE, 0xFFFF)))", "41EFBFBEEFBFBF"},
      {"LCMapUpper(123)", "123"},
      {"LCMapUpper('')", ""},
      {"typeof(LCMapUpper(''))", "text"},
      {"typeof(LCMapUpper(NULL))", "text"},
      {"length(LCMapUpper(NULL))", "0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(QueryText(db_, std::string("SELECT ") + c.sql), c.expected) << c.sql;
}

TEST_F(LCMapUpperTest, GroupsTitlesThatDifferOnlyInCaseWidthAndKana) {
  Exec(db_,
       "CREATE TABLE t(title); INSERT INTO t VALUES "
       "('ｶﾞｰﾙ'),('ガール'),('がーる'),('ＡＢＣ'),('abc'),('Abc'),('ぱん')");
  EXPECT_EQ(Int("SELECT count(DISTINCT LCMapUpper(title)) FROM t"), 4);
  EXPECT_EQ(QueryText(db_,
                      "SELECT group_concat(title, '|') FROM "
                      "(SELECT title FROM t ORDER BY LCMapUpper(title), rowid)"),
            "ＡＢＣ|abc|Abc|ガール|がーる|ぱん|ｶﾞｰﾙ");
}

TEST_F(LCMapUpperTest, EndsAtTheFirstZeroUnit) {
  EXPECT_EQ(Map(std::u16string(u"ab\0cd", 5)), u"AB");
  EXPECT_EQ(Map(std::u16string(u"\0ab", 3)), u"");
}

// In the UTF-8 database the fixture opens and in a UTF-16 one, around the
// sizes where the work buffers move from the stack to the heap.
TEST_F(LCMapUpperTest, LongTextsFoldWhole) {
  sqlite3 *utf16 = OpenMemory();
  Exec(utf16, "PRAGMA encoding = 'UTF-16le'");
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(utf16), nullptr);
  std::u16string kept, expected;
  for (int i = 0; i < 3000; ++i) kept += u"ヷa", expected += u"ヷA";
  for (sqlite3 *db : {db_, utf16}) {
    for (size_t n : {509u, 510u, 511u, 512u, 513u, 20000u}) {
      EXPECT_EQ(Map(std::u16string(n, u'ａ'), db), std::u16string(n, u'A')) << n;
      EXPECT_EQ(Map(std::u16string(n, u'a'), db), std::u16string(n, u'A')) << n;
    }
    EXPECT_EQ(Map(kept, db), expected);
  }
  sqlite3_close(utf16);
}

// The fixture's database is UTF-8, so LCMapUpper reads the stored bytes
// itself: each maximal ill-formed part becomes one U+FFFD (EFBFBD), and
// the rest still folds.
TEST_F(LCMapUpperTest, IllFormedUtf8ReadsAsReplacementCharacters) {
  const std::pair<const char *, const char *> cases[] = {
      {"'a' || x'C080' || 'b'", "41EFBFBDEFBFBD42"},  // overlong: two bytes, two
      {"x'E381' || 'a'", "EFBFBD41"},                 // cut short by a letter
      {"'a' || x'E3'", "41EFBFBD"},                   // cut short by the end
      {"x'EDA080'", "EFBFBDEFBFBDEFBFBD"},            // a surrogate in UTF-8
      {"x'F4908080'", "EFBFBDEFBFBDEFBFBDEFBFBD"},    // past U+10FFFF
      {"x'FF' || 'カ'", "EFBFBDE3818B"},
      {"x'F0909080'", "F0909080"},  // U+10400, already upper case
      {"x'F09090A8'", "F0909080"},  // U+10428 -> U+10400
      {"x'EFBFBE'", "EFBFBE"},      // U+FFFE stays itself
  };
  for (const auto &[sql, hex] : cases)
    EXPECT_EQ(QueryText(db_, std::string("SELECT hex(LCMapUpper(CAST(") + sql + " AS TEXT)))"), hex)
        << sql;
}

// In a UTF-16 database SQLite keeps the units as given, so an unpaired
// surrogate reaches the function and must come back as it was.
TEST_F(LCMapUpperTest, UnpairedSurrogatesPassThroughAUtf16Database) {
  sqlite3 *db = OpenMemory();
  Exec(db, "PRAGMA encoding = 'UTF-16le'");
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  EXPECT_EQ(Map(u"x\xD800y\xDC00", db), u"X\xD800Y\xDC00");
  EXPECT_EQ(Map(u"\U00010428", db), u"\U00010400");
  sqlite3_close(db);
}

TEST_F(LCMapUpperTest, WrongArgumentCountAnswersEmptyText) {
  // SQLite enforces the registered count; reach the function's own check
  // through a variadic registration.
  sqlite3_create_function(db_, "lcmap_any", -1, SQLITE_UTF16, nullptr,
                          Tormel::Vorna::Core::LCMapUpper, nullptr, nullptr);
  EXPECT_EQ(QueryText(db_, "SELECT lcmap_any()"), "");
  EXPECT_EQ(QueryText(db_, "SELECT lcmap_any('a', 'b')"), "");
  EXPECT_EQ(QueryText(db_, "SELECT typeof(lcmap_any('a', 'b'))"), "text");
  EXPECT_EQ(QueryText(db_, "SELECT lcmap_any('a')"), "A");
}

}  // namespace
}  // namespace vorna_test
