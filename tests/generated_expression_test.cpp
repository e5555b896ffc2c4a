// The pattern kind on expressions of the shape the dictionary generator
// returns: alternations of words in kana, kanji, full-width and ASCII,
// classes of kanji, nested groups, escaped punctuation. Each expression is
// the real dictionary's answer to a real query. It is compiled in every
// case and anchor mode and checked against RE2 alone on texts cut from its
// own words; then migemo and regexp scan a table of those texts, past the
// statement's own copy, and answer row by row as the reference does.
#include <re2/re2.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "romaji/romaji_generator.h"
#include "sql/pattern_cache.h"
#include "sql/regexp.h"
#include "sql/statement_pattern.h"

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

using Tormel::Vorna::Core::kRowsBeforeOwnCopy;
using Tormel::Vorna::Core::migemo_cache;
using Tormel::Vorna::Core::RegexpPattern;
using Tormel::Vorna::Core::Romaji::RomajiGenerator;
using Anchors = RegexpPattern::Anchors;

// Romaji of common title words, single letters and syllables (whose
// expressions are large classes of kanji), punctuation the generator
// escapes, and queries already in kana or full-width.
const char *const kQueries[] = {
    "kaze", "yume",  "sakura", "ai",  "tsuki", "rock", "love", "kyou", "hana", "sora",
    "koi",  "uta",   "hoshi",  "kimi", "natsu", "haru", "shi",  "ka",   "n",    "k",
    "a.b",  "c++",   "(x",     "a^b", "1.5",   "kiss", "sky",  "かぜ", "カゼ", "ｋａｚｅ"};

RomajiGenerator *Dictionary() {
  static std::unique_ptr<RomajiGenerator> romaji =
      RomajiGenerator::Open(RomajiGenerator::kDefaultDictionary);
  return romaji.get();
}

size_t CharLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The literal pieces of an expression: the runs between its operators,
// unescaped, and each member of a class on its own.
std::vector<std::string> Pieces(std::string_view expr) {
  std::vector<std::string> out;
  std::string run;
  bool in_class = false;
  auto cut = [&] {
    if (!run.empty()) out.push_back(run);
    run.clear();
  };
  for (size_t i = 0; i < expr.size();) {
    auto c = static_cast<unsigned char>(expr[i]);
    if (c == '\\' && i + 1 < expr.size()) {
      run += expr[i + 1];
      i += 2;
    } else if (!in_class && expr.substr(i, 3) == "(?:") {
      cut();
      i += 3;
      continue;
    } else if (c == '[' || c == ']') {
      cut();
      in_class = c == '[';
      ++i;
      continue;
    } else if (!in_class && (c == '|' || c == ')')) {
      cut();
      ++i;
      continue;
    } else {
      size_t n = std::min(CharLength(c), expr.size() - i);
      run.append(expr.substr(i, n));
      i += n;
    }
    if (in_class) cut();
  }
  cut();
  return out;
}

// Texts that match an expression and texts that nearly do: its pieces
// alone, joined to the next, inside other text, cut short, upper-cased,
// with k and s spelled by their non-ASCII partners, beside a line feed;
// and titles of every script.
std::vector<std::string> TextsFor(const std::string &expr) {
  std::vector<std::string> texts = {"",           "風の歌",     "夜に駆ける", "Love Song", "KAZE",
                                    "ｋａｚｅ",   "Ｓａｋｕｒａ", "さくら",     "café",      "\xFF",
                                    "a.b c++ (x", "a^b",        "1x5",        "\n"};
  std::vector<std::string> pieces = Pieces(expr);
  // A class of a thousand kanji gives a thousand pieces; a spread of them
  // will do.
  size_t step = pieces.size() / 40 + 1;
  for (size_t i = 0; i < pieces.size(); i += step) {
    const std::string &p = pieces[i];
    texts.push_back(p);
    if (i + 1 < pieces.size()) texts.push_back(p + pieces[i + 1]);
    texts.push_back("x " + p + " y");
    texts.push_back(p.substr(0, p.size() - 1));
    std::string upper, partners;
    for (char c : p) {
      upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      partners += c == 'k' ? "\xE2\x84\xAA" : c == 's' ? "\xC5\xBF" : std::string(1, c);
    }
    texts.push_back(upper);
    texts.push_back(partners);
    texts.push_back("\n" + p);
    texts.push_back(p + "\n");
  }
  return texts;
}

std::unique_ptr<RE2> Reference(const std::string &expr, bool case_sensitive, Anchors anchors) {
  RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  return std::make_unique<RE2>(anchors == Anchors::kEveryLine ? "(?m)" + expr : expr, options);
}

class GeneratedExpression : public SqliteTest {
 protected:
  void SetUp() override {
    if (Dictionary() == nullptr)
      GTEST_SKIP() << "no dictionary at " << RomajiGenerator::kDefaultDictionary;
    SqliteTest::SetUp();
  }
};

TEST_F(GeneratedExpression, EveryModeAnswersAsRe2Does) {
  for (const char *query : kQueries) {
    std::optional<std::string> expr = Dictionary()->Expression(query);
    ASSERT_TRUE(expr) << query;
    std::vector<std::string> texts = TextsFor(*expr);
    for (Anchors anchors : {Anchors::kEveryLine, Anchors::kTextEnds}) {
      for (bool case_sensitive : {true, false}) {
        std::unique_ptr<RE2> reference = Reference(*expr, case_sensitive, anchors);
        ASSERT_TRUE(reference->ok()) << *expr;
        auto pattern = RegexpPattern::Compile(*expr, case_sensitive, anchors);
        size_t found = 0;
        for (const std::string &text : texts) {
          bool want = RE2::PartialMatch(text, *reference);
          found += want;
          ASSERT_EQ(pattern->Search(text), want)
              << "query '" << query << "' text '" << text << "' case_sensitive "
              << case_sensitive << " multi-line " << (anchors == Anchors::kEveryLine);
        }
        // The texts are worth something only if they go both ways.
        EXPECT_GT(found, 0u) << query;
        EXPECT_LT(found, texts.size()) << query;
      }
    }
  }
}

// migemo's literal step may be left to a held pattern only when the
// pattern finds the query wherever it stands: true of what the dictionary
// returns, which holds the query itself, its punctuation escaped (an
// escaped ^ or $ is no anchor).
TEST_F(GeneratedExpression, DictionaryExpressionsFindTheirQueryWhereverItStands) {
  for (const char *query : kQueries) {
    std::optional<std::string> expr = Dictionary()->Expression(query);
    ASSERT_TRUE(expr) << query;
    auto pattern = RegexpPattern::Compile(*expr, false, Anchors::kTextEnds);
    pattern->NoteLiteralFirst(query);
    EXPECT_TRUE(pattern->CoversLiteralFirst()) << query << " / " << *expr;
  }
}

// One statement per query over every text, long enough for its own copy of
// the pattern: migemo answers the literal step or the expression, regexp
// the expression under its multi-line prefix, on every row.
TEST_F(GeneratedExpression, ScansAnswerEveryRowAsTheReferenceDoes) {
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db_), Dictionary()->AsMigemoGenerator());
  migemo_cache.Clear();
  std::vector<std::string> rows;
  for (const char *query : kQueries)
    for (std::string &text : TextsFor(*Dictionary()->Expression(query))) rows.push_back(text);
  while (rows.size() <= kRowsBeforeOwnCopy) rows.insert(rows.end(), rows.begin(), rows.end());
  Exec(db_, "CREATE TABLE texts(id INTEGER PRIMARY KEY, t TEXT)");
  sqlite3_stmt *insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO texts(t) VALUES (?1)", -1, &insert, nullptr),
            SQLITE_OK);
  for (const std::string &text : rows) {
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);

  sqlite3_stmt *scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT migemo(?1, t), t REGEXP ?2 FROM texts ORDER BY id", -1,
                               &scan, nullptr),
            SQLITE_OK);
  for (const char *query : kQueries) {
    std::string expr = *Dictionary()->Expression(query);
    std::unique_ptr<RE2> migemo_reference = Reference(expr, false, Anchors::kTextEnds);
    std::unique_ptr<RE2> regexp_reference = Reference(expr, false, Anchors::kEveryLine);
    std::string slashed = "/" + expr + "/i";
    sqlite3_bind_text(scan, 1, query, -1, SQLITE_STATIC);
    sqlite3_bind_text(scan, 2, slashed.c_str(), -1, SQLITE_STATIC);
    for (const std::string &text : rows) {
      ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
      bool migemo_want = text.find(query) != std::string::npos ||
                         RE2::PartialMatch(text, *migemo_reference);
      ASSERT_EQ(sqlite3_column_int(scan, 0), migemo_want) << "migemo '" << query << "' / " << text;
      ASSERT_EQ(sqlite3_column_int(scan, 1), RE2::PartialMatch(text, *regexp_reference))
          << "regexp '" << slashed << "' / " << text;
    }
    ASSERT_EQ(sqlite3_step(scan), SQLITE_DONE);
    sqlite3_reset(scan);
  }
  sqlite3_finalize(scan);
  VornaHelper::migemo_generator = nullptr;
  migemo_cache.Clear();
}

}  // namespace
}  // namespace vorna_test
