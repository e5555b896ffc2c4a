// What a careful schema can do with the functions: index the folded title,
// keep it in a generated column, and use REGEXP in a view while
// PRAGMA trusted_schema=OFF, and what stays refused there.
#include <string>

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

// Checks which of the SQL functions may be stored in a schema: in an index, a generated column or
// a view. SetUp fills one small table whose titles differ by width, case and kana, and the tests
// create schema objects on it and read them back. Error reports whether a statement was accepted,
// and Plan shows how SQLite would run a query. An index needs a deterministic function, while a
// view under trusted_schema=OFF needs one marked as harmless, so the two are tested apart.
class SchemaUseTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    Exec(db_, "CREATE TABLE t(title TEXT);"
              "INSERT INTO t VALUES ('ｌｏｖｅ'), ('Love'), ('カゼ'), ('かぜ'), ('other');");
  }

  // The SQL's error, or "" when it runs.
  std::string Error(const std::string &sql) {
    char *err = nullptr;
    std::string out;
    // The "?" keeps a failure without a message from looking like success, which is the empty
    // string.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) out = err ? err : "?";
    sqlite3_free(err);
    return out;
  }

  std::string Plan(const std::string &sql) {
    std::string plan;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db_, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr);
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, such as the name of the index used.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      plan += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)) + std::string("\n");
    sqlite3_finalize(stmt);
    return plan;
  }
};

TEST_F(SchemaUseTest, FoldedTitlesCanBeIndexedAndTheIndexIsUsed) {
  // SQLite uses an expression index when the query holds the same expression, here
  // LCMapUpper(title). The inner ORDER BY is there to give both plans the same row order.
  const std::string query = "SELECT group_concat(rowid) FROM (SELECT rowid FROM t "
                            "WHERE LCMapUpper(title) = LCMapUpper('LOVE') ORDER BY rowid)";
  // Taken before the index exists, so the later comparison sets a full scan against the index.
  std::string scanned = QueryText(db_, query);
  ASSERT_EQ(Error("CREATE INDEX folded ON t(LCMapUpper(title))"), "");
  EXPECT_NE(Plan(query).find("USING INDEX folded"), std::string::npos) << Plan(query);
  EXPECT_EQ(QueryText(db_, query), scanned);
  EXPECT_EQ(scanned, "1,2");
}

TEST_F(SchemaUseTest, GeneratedColumnsAndIndexedRegexp) {
  ASSERT_EQ(Error("CREATE TABLE g(title TEXT, folded TEXT AS (LCMapUpper(title)) STORED);"
                  "INSERT INTO g(title) SELECT title FROM t;"
                  "CREATE INDEX r ON t(regexp('/^l/i', title))"),
            "");
  // Both kana spellings of the word fold to the hiragana form, so two rows match.
  EXPECT_EQ(QueryText(db_, "SELECT group_concat(folded, ',') FROM g WHERE folded = 'かぜ'"),
            "かぜ,かぜ");
  // Only 'Love' matches: regexp ignores case here but does not fold the full-width title to ASCII.
  EXPECT_EQ(Int("SELECT count(*) FROM t WHERE regexp('/^l/i', title)"), 1);
}

TEST_F(SchemaUseTest, ViewsWorkUnderAnUntrustedSchema) {
  // The regexp finds 'Love', the folded comparison finds that and the full-width title, and the
  // timestamp test adds nothing, so the count is 2. The third term is there to have its function
  // accepted in the view.
  ASSERT_EQ(Error("CREATE VIEW loved AS SELECT title FROM t WHERE title REGEXP '/^love$/i' "
                  "OR LCMapUpper(title) = 'LOVE' OR current_timestamp64() < 0;"
                  "PRAGMA trusted_schema=OFF"),
            "");
  EXPECT_EQ(Int("SELECT count(*) FROM loved"), 2);
}

TEST_F(SchemaUseTest, TheGeneratorAndTheCounterStayOutOfTheSchema) {
  // current_timestamp64 is refused here although the view above accepts it, since its value
  // changes between calls and an index would go stale.
  for (const char *sql : {"CREATE INDEX m ON t(migemo('x', title))",
                          "CREATE INDEX c ON t(__x_vorna_count_continuous(title))",
                          "CREATE INDEX n ON t(current_timestamp64())"})
    EXPECT_NE(Error(sql).find("non-deterministic"), std::string::npos) << sql;

  Exec(db_, "CREATE VIEW counted AS SELECT __x_vorna_count_continuous(title) FROM t;"
            "CREATE VIEW searched AS SELECT title FROM t WHERE migemo('love', title);"
            "PRAGMA trusted_schema=OFF");
  VornaHelper::ClearRepeatCount(5);
  for (const char *sql : {"SELECT count(*) FROM counted", "SELECT count(*) FROM searched"}) {
    std::string error;
    EXPECT_EQ(Int(sql, &error), std::nullopt) << sql;
    EXPECT_NE(error.find("unsafe use of"), std::string::npos) << sql << ": " << error;
  }
}

}  // namespace
}  // namespace vorna_test
