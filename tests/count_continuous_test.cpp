// The repeat counter through SQL, the C++ reset and the C ABI.
#include <string>
#include <vector>

#include "ext/vornahelper.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

// SQL for a text of `n` copies of `c`.
std::string Repeat(int n, char c = 'x') {
  return "replace(hex(zeroblob(" + std::to_string(n) + ")), '00', '" + c + "')";
}

class CountContinuousTest : public SqliteTest {
 protected:
  // One statement per value, in order; each must answer NULL.
  void Call(const std::string &value_sql) {
    EXPECT_EQ(QueryText(db_, "SELECT typeof(__x_vorna_count_continuous(" + value_sql + "))"),
              "null")
        << value_sql;
  }

  std::vector<int32_t> Counts() {
    const Runtime::Int32Array &c = VornaHelper::counter;
    if (!c) return {};
    return std::vector<int32_t>(c.data(), c.data() + c.Length());
  }
};

TEST_F(CountContinuousTest, RecordsRunLengthsOfEqualTexts) {
  struct Case {
    const char *name;
    std::vector<std::string> values;
    std::vector<int32_t> expected;
  };
  const std::string x2047 = Repeat(2047), x2048 = Repeat(2048), x3000 = Repeat(3000);
  const Case cases[] = {
      {"worked example", {"'A'", "'A'", "'B'", "'B'", "'B'", "'A'"}, {0, 1, 0, 1, 2, 0}},
      {"first value after a reset, even empty", {"''"}, {0}},
      {"empty after empty", {"''", "''"}, {0, 1}},
      {"2047 bytes fit the buffer", {x2047, x2047}, {0, 1}},
      {"2048 bytes never repeat", {x2048, x2048}, {0, 0}},
      {"3000 bytes never repeat", {x3000, x3000}, {0, 0}},
      {"long values differing past byte 2047", {x2047 + "||'a'", x2047 + "||'b'"}, {0, 0}},
      {"2047 bytes after a longer value with that prefix", {x3000, x2047}, {0, 1}},
      {"integer then its text", {"1", "'1'"}, {0, 1}},
      {"integer then real", {"1", "1.0"}, {0, 0}},
      {"text then BLOB of its bytes", {"'A'", "x'41'"}, {0, 1}},
      {"BLOB compared up to its first 0 byte", {"'A'", "x'410042'"}, {0, 1}},
      {"NULL is the empty text", {"''", "NULL", "NULL", "'a'"}, {0, 1, 2, 0}},
      {"case matters", {"'a'", "'A'"}, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VornaHelper::ClearRepeatCount(static_cast<int32_t>(c.values.size()));
    for (const std::string &v : c.values) Call(v);
    EXPECT_EQ(Counts(), c.expected);
  }
}

TEST_F(CountContinuousTest, OneStatementOverRowsInOrder) {
  Exec(db_, "CREATE TABLE t(v); INSERT INTO t VALUES ('A'),('A'),('B'),('B'),('B'),('A')");
  VornaHelper::ClearRepeatCount(6);
  EXPECT_EQ(
      Int("SELECT count(__x_vorna_count_continuous(v)) FROM (SELECT v FROM t ORDER BY rowid)"),
      0);  // every result is NULL
  EXPECT_EQ(Counts(), (std::vector<int32_t>{0, 1, 0, 1, 2, 0}));
}

TEST_F(CountContinuousTest, ResetStartsANewRunAndANewArray) {
  VornaHelper::ClearRepeatCount(2);
  Call("'A'");
  Call("'A'");
  Runtime::Int32Array old = VornaHelper::counter;
  VornaHelper::ClearRepeatCount(3);
  Call("'A'");
  EXPECT_EQ(Counts(), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(old[1], 1);  // the host's copy of the old array is not touched
}

TEST_F(CountContinuousTest, NegativeCountRaisesOverflowAndLeavesNoArray) {
  VornaHelper::ClearRepeatCount(1);
  EXPECT_THROW(VornaHelper::ClearRepeatCount(-1), Runtime::OverflowException);
  EXPECT_FALSE(VornaHelper::counter);
}

TEST_F(CountContinuousTest, CallsBeyondTheArrayWriteNothing) {
  VornaHelper::ClearRepeatCount(2);
  for (int i = 0; i < 5; ++i) Call("'A'");
  EXPECT_EQ(Counts(), (std::vector<int32_t>{0, 1}));

  VornaHelper::ClearRepeatCount(0);
  Call("'A'");
  EXPECT_TRUE(Counts().empty());

  EXPECT_EQ(vorna_clear_repeat_count(-5), -1);
  Call("'A'");  // no array at all
  Call("'A'");
  ASSERT_EQ(vorna_clear_repeat_count(2), 0);
  Call("'A'");
  Call("'A'");
  EXPECT_EQ(Counts(), (std::vector<int32_t>{0, 1}));
}

TEST_F(CountContinuousTest, CAbiResetsAndReadsTheCounts) {
  ASSERT_EQ(vorna_clear_repeat_count(4), 0);
  for (const char *v : {"'x'", "'x'", "'x'", "'y'"}) Call(v);
  int32_t n = -1;
  const int32_t *counts = vorna_counter(&n);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + n), (std::vector<int32_t>{0, 1, 2, 0}));
  EXPECT_NE(vorna_counter(nullptr), nullptr);

  EXPECT_EQ(vorna_clear_repeat_count(-1), -1);
  n = -1;
  EXPECT_EQ(vorna_counter(&n), nullptr);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace vorna_test
