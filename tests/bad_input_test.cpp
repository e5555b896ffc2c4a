// The bad-input table: what each SQL function answers to the values a
// careless or hostile statement can hand it, through every door a host has
// (the C++ class, the C ABI, the loadable extension loaded by SQLite).
//
// Each row is one statement with its bound values and the answer it must
// give. That the process lives through every row, and leaks nothing, is
// shown by this suite running under ASan+UBSan and once under valgrind
// memcheck; the rows here pin down what it answered.
//
// Out of scope: a generator that throws, or returns a pointer that is not a
// 0-terminated text from the C heap, is a bug in the host, which the helper
// trusts as it trusts the connection it is given. Hostile SQL is in scope.
//
// VORNA_TEST_SMALL=1 (set by the valgrind check and the sanitizer test presets) shrinks the huge rows: the
// 100 MB texts become 1 MB and the million patterns five thousand. The
// same paths run; only the sizes change.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "ext/vornahelper.h"
#include "host/marshal.h"
#include "sql/lcmap_upper.h"
#include "sql/migemo.h"
#include "sql/regexp.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Under qemu-user the emulator reserves the guest's address space up front,
// so an address-space cap stops the emulator, not the allocation.
#if defined(VORNA_TEST_EMULATED)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

bool Small() {
  const char *v = std::getenv("VORNA_TEST_SMALL");
  return v != nullptr && *v != 0 && *v != '0';
}

size_t BigBytes() { return Small() ? (1u << 20) : 100u * 1000 * 1000; }

// A text of BigBytes() bytes: 'a's ending in "needle". Made once.
const std::string &BigText() {
  static const std::string text = [] {
    std::string t(BigBytes() - 6, 'a');
    return t + "needle";
  }();
  return text;
}

// The generator behind migemo on the C++ and C doors. It answers by the
// query: the malformed replies a careless host could give (none, empty,
// broken, invalid UTF-8, far beyond RE2's budget), and otherwise the query
// itself as an expression.
std::string GeneratedFor(std::string_view query, bool *none) {
  *none = false;
  // Like the extension's dictionary generator, it declines queries no one
  // types: echoing a 100 MB query would only measure RE2's parser.
  if (query == "gen-none" || query.size() > 4096) *none = true;
  if (query == "gen-empty") return "";
  if (query == "gen-broken") return "(";
  if (query == "gen-invalid") return "\xff\xfe";
  if (query == "gen-huge") return "(" + std::string(2u << 20, 'q') + "){2}";
  return std::string(query);
}

VornaHelper::MigemoGenerator CxxGenerator() {
  return [](Runtime::IntPtr src, int32_t length) {
    bool none;
    std::string e = GeneratedFor(std::string_view(static_cast<const char *>(src.ToPointer()),
                                                  static_cast<size_t>(length)),
                                 &none);
    return none ? Runtime::kZero : Runtime::Marshal::StringToHGlobalUTF8(e.c_str());
  };
}

char *CGenerator(void *, const char *src, int length) {
  bool none;
  std::string e = GeneratedFor(std::string_view(src, static_cast<size_t>(length)), &none);
  if (none) return nullptr;
  char *out = static_cast<char *>(std::malloc(e.size() + 1));
  std::memcpy(out, e.c_str(), e.size() + 1);
  return out;
}

enum class Door { kCxx, kCAbi, kExtension };

const char *DoorName(Door d) {
  switch (d) {
    case Door::kCxx: return "Cxx";
    case Door::kCAbi: return "CAbi";
    case Door::kExtension: return "Extension";
  }
  return "?";
}

// A fresh in-memory connection with the functions installed through `door`.
sqlite3 *OpenThrough(Door door, const char *encoding = nullptr) {
  sqlite3 *db = OpenMemory();
  if (encoding != nullptr)
    Exec(db, std::string("PRAGMA encoding = '") + encoding + "'");
  switch (door) {
    case Door::kCxx:
      VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), CxxGenerator());
      break;
    case Door::kCAbi: vorna_register(db, CGenerator, nullptr); break;
    case Door::kExtension: {
      EXPECT_TRUE(LoadExtension(db));
      break;
    }
  }
  return db;
}

// The counter's reset and read through a door. The extension exports the
// C ABI over its own state, reached here the way a host reaches it: by
// looking the names up in the module SQLite loaded (it must be loaded).
struct CounterDoor {
  int (*clear)(int32_t n);
  const int32_t *(*counts)(int32_t *length);
};

template <class Fn>
Fn ExtensionSymbol(const char *name) {
  void *module = dlopen(VORNA_EXTENSION_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(module, nullptr) << "the extension is not loaded";
  void *symbol = module ? dlsym(module, name) : nullptr;
  if (module) dlclose(module);  // SQLite keeps its own reference
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<Fn>(symbol);
}

CounterDoor CounterThrough(Door door) {
  if (door != Door::kExtension) return {vorna_clear_repeat_count, vorna_counter};
  return {ExtensionSymbol<int (*)(int32_t)>("vorna_clear_repeat_count"),
          ExtensionSymbol<const int32_t *(*)(int32_t *)>("vorna_counter")};
}

// A value bound to ?1, ?2, ... in order.
struct Null {};
struct Text { std::string bytes; };
struct Text16 { std::u16string units; };
struct Blob { std::string bytes; };
struct Big {};  // BigText(), bound without a copy
using Param = std::variant<Null, Text, Text16, Blob, long long, Big>;

void BindAll(sqlite3_stmt *stmt, const std::vector<Param> &params) {
  for (size_t i = 0; i < params.size(); ++i) {
    int at = static_cast<int>(i + 1);
    const Param &p = params[i];
    if (std::holds_alternative<Null>(p)) {
      sqlite3_bind_null(stmt, at);
    } else if (auto *t = std::get_if<Text>(&p)) {
      sqlite3_bind_text(stmt, at, t->bytes.data(), static_cast<int>(t->bytes.size()), SQLITE_STATIC);
    } else if (auto *u = std::get_if<Text16>(&p)) {
      sqlite3_bind_text16(stmt, at, u->units.data(), static_cast<int>(u->units.size() * 2),
                          SQLITE_STATIC);
    } else if (auto *b = std::get_if<Blob>(&p)) {
      sqlite3_bind_blob(stmt, at, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_STATIC);
    } else if (auto *n = std::get_if<long long>(&p)) {
      sqlite3_bind_int64(stmt, at, *n);
    } else {
      sqlite3_bind_text(stmt, at, BigText().data(), static_cast<int>(BigText().size()),
                        SQLITE_STATIC);
    }
  }
}

// What a statement answered: an integer, a text (as UTF-8), NULL, or a
// SQLite error whose message contains the given words.
struct Answer {
  enum Kind { kInt, kText, kNull, kError } kind;
  long long integer = 0;
  std::string text;

  bool operator==(const Answer &o) const {
    if (kind != o.kind) return false;
    if (kind == kInt) return integer == o.integer;
    if (kind == kText) return text == o.text;
    if (kind == kError) return text.find(o.text) != std::string::npos || o.text.find(text) != std::string::npos;
    return true;
  }
};

Answer Int(long long v) { return {Answer::kInt, v, ""}; }
Answer Str(std::string s) { return {Answer::kText, 0, std::move(s)}; }
Answer SqlNull() { return {Answer::kNull, 0, ""}; }
Answer Error(std::string words) { return {Answer::kError, 0, std::move(words)}; }

void PrintTo(const Answer &a, std::ostream *os) {
  switch (a.kind) {
    case Answer::kInt: *os << a.integer; break;
    case Answer::kText: *os << "'" << a.text << "'"; break;
    case Answer::kNull: *os << "NULL"; break;
    case Answer::kError: *os << "error(" << a.text << ")"; break;
  }
}

Answer Ask(sqlite3 *db, const std::string &sql, const std::vector<Param> &params = {}) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return Error(sqlite3_errmsg(db));
  BindAll(stmt, params);
  Answer a = SqlNull();
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    switch (sqlite3_column_type(stmt, 0)) {
      case SQLITE_INTEGER: a = Int(sqlite3_column_int64(stmt, 0)); break;
      case SQLITE_NULL: break;
      default: {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        a = Str(std::string(t, static_cast<size_t>(sqlite3_column_bytes(stmt, 0))));
      }
    }
  } else {
    a = Error(sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
  return a;
}

struct Row {
  const char *name;
  std::string sql;
  std::vector<Param> params;
  Answer answer;
  // The extension brings its own generator (the romaji dictionary), so rows
  // that reach the generator may answer this there instead.
  std::optional<Answer> extension_answer = std::nullopt;
};

std::vector<Row> Rows() {
  const std::string wrong_count = "wrong number of arguments";
  return {
      // regexp: NULL in each position, and a NULL text against patterns
      // that match the empty text (the empty literal must not reach memcmp).
      {"RegexpNullPattern", "SELECT regexp(?1, 'a')", {Null{}}, Int(0)},
      {"RegexpNullText", "SELECT regexp('/a/', ?1)", {Null{}}, Int(0)},
      {"RegexpNullBoth", "SELECT regexp(?1, ?2)", {Null{}, Null{}}, Int(0)},
      {"RegexpEmptyBodyNullText", "SELECT regexp('//', ?1)", {Null{}}, Int(1)},
      {"RegexpLineStartNullText", "SELECT regexp('/^/', ?1)", {Null{}}, Int(1)},
      {"RegexpLineEndNullText", "SELECT regexp('/$/', ?1)", {Null{}}, Int(1)},
      {"RegexpEmptyLineNullText", "SELECT regexp('/^$/i', ?1)", {Null{}}, Int(1)},
      {"RegexpAnchoredNullText", "SELECT regexp('/^a/', ?1)", {Null{}}, Int(0)},
      // BLOBs: read up to their first 0 byte; an empty BLOB is the empty text.
      {"RegexpBlobPatternEndsAtZero", "SELECT regexp(?1, 'a')", {Blob{std::string("/a/\0/b/", 7)}}, Int(1)},
      {"RegexpBlobTextEndsAtZero", "SELECT regexp('/b/', ?1)", {Blob{std::string("a\0b", 3)}}, Int(0)},
      {"RegexpBlobOnlyZero", "SELECT regexp('/^$/', ?1)", {Blob{std::string("\0", 1)}}, Int(1)},
      {"RegexpEmptyBlobPattern", "SELECT regexp(?1, 'a')", {Blob{""}}, Int(0)},
      {"RegexpEmptyBlobText", "SELECT regexp('//', ?1)", {Blob{""}}, Int(1)},
      // Invalid UTF-8: a pattern RE2 refuses is cached broken and answers 0;
      // a text with stray bytes is still searched.
      {"RegexpInvalidUtf8Pattern", "SELECT regexp(?1, ?2)", {Text{"/\xff/"}, Text{"\xff"}}, Int(0)},
      {"RegexpInvalidUtf8Text", "SELECT regexp('/a.c/', ?1)", {Text{"\xff" "abc\xfe"}}, Int(1)},
      {"RegexpTruncatedSequenceText", "SELECT regexp('/^x$/', ?1)", {Text{"x\xe3\x81"}}, Int(0)},
      {"RegexpNumberIsNoPattern", "SELECT regexp(?1, '123')", {123LL}, Int(0)},
      // Beyond RE2's 8 MiB program budget, or its repetition limit: broken,
      // cached, 0.
      {"RegexpProgramBeyondBudget", "SELECT regexp('/' || ?1 || '/', 'a')", {Text{std::string(2u << 20, 'a')}}, Int(0)},
      {"RegexpNestedRepetition", "SELECT regexp('/((a{100}){100}){100}/', 'a')", {}, Int(0)},
      {"RegexpRepeatCountTooLarge", "SELECT regexp('/a{1001}/', 'a')", {}, Int(0)},
      // A 100 MB text: searched in linear time, with and without the
      // literal shortcut, and by a pattern that backtracking engines take
      // exponential time over.
      {"RegexpHugeTextLiteralSuffix", "SELECT regexp('/needle$/', ?1)", {Big{}}, Int(1)},
      {"RegexpHugeTextCaseFolded", "SELECT regexp('/NEEDLE/i', ?1)", {Big{}}, Int(1)},
      {"RegexpHugeTextNestedStars", "SELECT regexp('/(a*)*b/', ?1)", {Big{}}, Int(0)},
      {"RegexpHugeTextAsPattern", "SELECT regexp(?1, 'needle')", {Big{}}, Int(0)},
      {"RegexpOneArgument", "SELECT regexp('/a/')", {}, Error(wrong_count)},
      {"RegexpThreeArguments", "SELECT regexp('/a/', 'a', 'a')", {}, Error(wrong_count)},

      // migemo: NULLs, BLOBs, invalid UTF-8, and the malformed generator
      // replies of GeneratedFor().
      {"MigemoNullQuery", "SELECT migemo(?1, 'abc')", {Null{}}, Int(0)},
      {"MigemoNullText", "SELECT migemo('abc', ?1)", {Null{}}, Int(0)},
      {"MigemoNullBoth", "SELECT migemo(?1, ?2)", {Null{}, Null{}}, Int(0)},
      {"MigemoEmptyQueryNullText", "SELECT migemo('', ?1)", {Null{}}, Int(1)},
      {"MigemoBlobQueryEndsAtZero", "SELECT migemo(?1, 'xabx')", {Blob{std::string("ab\0zz", 5)}}, Int(1)},
      {"MigemoBlobTextEndsAtZero", "SELECT migemo('ZZ', ?1)", {Blob{std::string("a\0ZZ", 4)}}, Int(0)},
      {"MigemoInvalidUtf8Query", "SELECT migemo(?1, 'abc')", {Text{"\xff\xfe"}}, Int(0)},
      {"MigemoInvalidUtf8Literal", "SELECT migemo(?1, ?2)", {Text{"\xff"}, Text{"a\xff"}}, Int(1)},
      {"MigemoGeneratorNone", "SELECT migemo('gen-none', 'abc')", {}, Int(0)},
      {"MigemoGeneratorEmpty", "SELECT migemo('gen-empty', 'abc')", {}, Int(1), Int(0)},
      {"MigemoGeneratorBroken", "SELECT migemo('gen-broken', '(')", {}, Int(0)},
      {"MigemoGeneratorInvalidUtf8", "SELECT migemo('gen-invalid', ?1)", {Text{"\xff\xfe"}}, Int(0)},
      {"MigemoGeneratorBeyondBudget", "SELECT migemo('gen-huge', 'qq')", {}, Int(0)},
      {"MigemoHugeTextLiteral", "SELECT migemo('needle', ?1)", {Big{}}, Int(1)},
      {"MigemoHugeTextGenerated", "SELECT migemo('NEEDLE', ?1)", {Big{}}, Int(1)},
      {"MigemoHugeQuery", "SELECT migemo(?1, 'needle')", {Big{}}, Int(0)},
      {"MigemoOneArgument", "SELECT migemo('a')", {}, Error(wrong_count)},

      // LCMapUpper: every failure is the empty text, never NULL.
      {"LCMapUpperNull", "SELECT LCMapUpper(?1)", {Null{}}, Str("")},
      {"LCMapUpperEmptyBlob", "SELECT LCMapUpper(?1)", {Blob{""}}, Str("")},
      {"LCMapUpperBlobEndsAtZeroUnit", "SELECT LCMapUpper(?1)", {Blob{std::string("a\0\0\0b\0", 6)}}, Str("A")},
      {"LCMapUpperOddLengthBlobDropsTheOddByte", "SELECT hex(LCMapUpper(?1))", {Blob{std::string("a\0b", 3)}}, Str("41")},
      {"LCMapUpperInvalidUtf8", "SELECT LCMapUpper(?1)", {Text{"\xff" "abc"}}, Str("\xef\xbf\xbd" "ABC")},
      {"LCMapUpperInteger", "SELECT LCMapUpper(?1)", {-12LL}, Str("-12")},
      {"LCMapUpperHugeText", "SELECT length(LCMapUpper(?1))", {Big{}}, Int(static_cast<long long>(BigBytes()))},
      {"LCMapUpperNoArgument", "SELECT LCMapUpper()", {}, Error(wrong_count)},

      // The counter answers NULL for anything, whatever it records.
      {"CounterNull", "SELECT __x_vorna_count_continuous(?1)", {Null{}}, SqlNull()},
      {"CounterBlobWithZeros", "SELECT __x_vorna_count_continuous(?1)", {Blob{std::string("\0\0a", 3)}}, SqlNull()},
      {"CounterInvalidUtf8", "SELECT __x_vorna_count_continuous(?1)", {Text{"\xff\xff\xff"}}, SqlNull()},
      {"CounterHugeText", "SELECT __x_vorna_count_continuous(?1)", {Big{}}, SqlNull()},
      {"CounterNoArgument", "SELECT __x_vorna_count_continuous()", {}, Error(wrong_count)},

      {"TimestampWithArgument", "SELECT current_timestamp64(NULL)", {}, Error(wrong_count)},
  };
}

class BadInputTable : public ::testing::TestWithParam<Door> {};

TEST_P(BadInputTable, EveryRowAnswersAsListed) {
  Door door = GetParam();
  sqlite3 *db = OpenThrough(door);
  // Room for every row's call, so the counter rows record for real.
  ASSERT_EQ(CounterThrough(door).clear(64), 0);
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    Answer want = door == Door::kExtension && row.extension_answer ? *row.extension_answer
                                                                   : row.answer;
    EXPECT_EQ(Ask(db, row.sql, row.params), want) << row.name << ": " << row.sql;
  }
  CounterThrough(door).clear(0);
  sqlite3_close(db);
}

// A UTF-16 database hands LCMapUpper its units untouched, so unpaired
// surrogates and U+0000 inside the text do reach the folding.
TEST_P(BadInputTable, InvalidUtf16ReachesLCMapUpperUntouched) {
  sqlite3 *db = OpenThrough(GetParam(), "UTF-16le");
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"a\xD800z", u"A\xD800Z"},
      {u"\xDC00\xD800", u"\xDC00\xD800"},
      {u"\xD801\xDC28", u"\xD801\xDC00"},  // a pair folds as one code point
      {std::u16string(u"ab\0cd", 5), u"AB"},
      {u"\xFFFF\xFFFE", u"\xFFFF\xFFFE"},
  };
  for (const Case &c : cases) {
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT LCMapUpper(?1)", -1, &stmt, nullptr), SQLITE_OK);
    const std::vector<Param> params = {Text16{c.in}};  // bound without a copy: keep it alive
    BindAll(stmt, params);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const auto *p = static_cast<const char16_t *>(sqlite3_column_text16(stmt, 0));
    std::u16string got(p, static_cast<size_t>(sqlite3_column_bytes16(stmt, 0)) / 2);
    EXPECT_EQ(got, c.out);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

// VmHWM from /proc/self/status, in KiB, after resetting it to the current
// resident size first when `reset` is set.
long PeakRssKiB(bool reset = false) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A million distinct patterns in one statement, each compiled once: the
// flush rule keeps at most 17 of them, so the peak resident size grows by a
// few megabytes at most, not by the patterns' sum (hundreds of megabytes).
// The million runs on the C++ door; the others, and sanitized builds, take
// a tenth, for time only (compiling is what costs). migemo gets distinct
// queries alongside, each one a generator call and a compile.
TEST_P(BadInputTable, MillionDistinctPatternsKeepMemoryBounded) {
  sqlite3 *db = OpenThrough(GetParam());
  long long n = 1000000;
  if (kSanitized || GetParam() != Door::kCxx) n /= 10;
  if (Small()) n = 5000;
  const std::string count =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "SELECT count(*) FROM n WHERE ";
  long before = PeakRssKiB(/*reset=*/true);
  EXPECT_EQ(Ask(db, count + "regexp('/p' || i || '(x|y)$/', 'p' || i || 'y')", {n}), Int(n));
  EXPECT_EQ(Ask(db, count + "migemo('q' || i || 'z', 'Q' || i || 'Z')", {n / 10}), Int(n / 10));
  long peak = PeakRssKiB();
  long grown_mib = (peak - before) / 1024;
  std::printf("[ %s door: %lld distinct patterns and %lld queries, peak RSS %ld MiB, grew %ld MiB ]\n",
              DoorName(GetParam()), n, n / 10, peak / 1024, grown_mib);
  // ASan's quarantine holds freed memory back on purpose, and valgrind's
  // figures are its own; the bound is a plain build's.
  if (!kSanitized && !Small()) {
    EXPECT_LT(grown_mib, 64);
  }
  sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Doors, BadInputTable,
                         ::testing::Values(Door::kCxx, Door::kCAbi, Door::kExtension),
                         [](const auto &info) { return std::string(DoorName(info.param)); });

// The functions check their own argument count too, for hosts that
// register them some other way: here under a second name taking any count.
TEST(BadInput, OwnArgumentCountChecksAnswerTheFailureValue) {
  namespace Core = Tormel::Vorna::Core;
  sqlite3 *db = OpenMemory();
  sqlite3_create_function(db, "regexp_any", -1, SQLITE_UTF8, nullptr, Core::regex, nullptr, nullptr);
  sqlite3_create_function(db, "migemo_any", -1, SQLITE_UTF8, nullptr, Core::migemo, nullptr, nullptr);
  sqlite3_create_function(db, "lcmap_any", -1, SQLITE_UTF16, nullptr, Core::LCMapUpper, nullptr,
                          nullptr);
  struct Case {
    const char *sql;
    Answer answer;
  } cases[] = {
      {"SELECT regexp_any()", Int(0)},
      {"SELECT regexp_any('//')", Int(0)},
      {"SELECT regexp_any('//', 'a', 'a')", Int(0)},
      {"SELECT migemo_any()", Int(0)},
      {"SELECT migemo_any('', '', '')", Int(0)},
      {"SELECT lcmap_any()", Str("")},
      {"SELECT lcmap_any('a', 'b')", Str("")},
  };
  for (const Case &c : cases) EXPECT_EQ(Ask(db, c.sql), c.answer) << c.sql;
  sqlite3_close(db);
}

// Reset sizes the host can get wrong. Negative: refused (the runtime's
// overflow error in C++, -1 in C), and no counter at all. Zero or too
// small: the calls beyond it record nothing and write nowhere.
TEST_P(BadInputTable, NegativeAndShortCounterSizes) {
  sqlite3 *db = OpenThrough(GetParam());
  CounterDoor counter = CounterThrough(GetParam());
  if (GetParam() == Door::kCxx) {
    EXPECT_THROW(VornaHelper::ClearRepeatCount(-1), Runtime::OverflowException);
    EXPECT_FALSE(VornaHelper::counter);
  }
  for (int32_t negative : {-1, INT32_MIN}) {
    EXPECT_EQ(counter.clear(negative), -1);
    int32_t length = -1;
    EXPECT_EQ(counter.counts(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Ask(db, "SELECT __x_vorna_count_continuous('a')"), SqlNull());  // no array at all
  }
  for (int32_t n : {0, 1, 3}) {
    ASSERT_EQ(counter.clear(n), 0);
    Answer all = Ask(db, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                         "WHERE i < 100) SELECT count(__x_vorna_count_continuous('v')) FROM k");
    EXPECT_EQ(all, Int(0));  // count() of NULLs
    int32_t length = -1;
    const int32_t *counts = counter.counts(&length);
    ASSERT_EQ(length, n);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(counts[i], i) << n;
  }
  counter.clear(0);
  sqlite3_close(db);
}

// Huge sizes: a large array is made and filled like any other; one the
// memory cannot hold fails with std::bad_alloc (the runtime's
// out-of-memory error) through C++, -1 through C, and leaves no counter.
// The second half runs in a child whose address space is capped, so the
// failure is real and fast; sanitizer and valgrind allocators do not honour
// the cap, so it runs in plain builds only.
TEST(BadInput, HugeCounterSizes) {
  int32_t large = Small() ? 1000000 : 100000000;
  VornaHelper::ClearRepeatCount(large);
  ASSERT_TRUE(VornaHelper::counter);
  EXPECT_EQ(VornaHelper::counter.Length(), large);
  EXPECT_EQ(VornaHelper::counter[large - 1], 0);
  VornaHelper::counter = Runtime::Int32Array();

  if (kSanitized || kEmulated || Small()) GTEST_SKIP() << "address-space cap needs a plain native build";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed reset must leave what a negative size leaves: the run and
    // the write position started over and no counter, so the statement
    // after it records nothing rather than counting on in the old array.
    sqlite3 *db = OpenThrough(Door::kCxx);
    const std::string count =
        "WITH t(v) AS (VALUES ('a'), ('a')) SELECT __x_vorna_count_continuous(v) FROM t";
    auto counts = [] {
      int32_t n = 0;
      const int32_t *c = vorna_counter(&n);
      return c ? std::vector<int32_t>(c, c + n) : std::vector<int32_t>{-1};
    };
    rlimit cap{1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &cap);
    int failures = 0;
    const std::vector<int32_t> none{-1}, fresh{0, 1};
    for (int door = 0; door < 2; ++door) {
      VornaHelper::ClearRepeatCount(4);
      Exec(db, count);
      bool failed = false;
      if (door == 0) {
        try {
          VornaHelper::ClearRepeatCount(INT32_MAX);
        } catch (const std::bad_alloc &) {
          failed = !VornaHelper::counter;
        }
      } else {
        failed = vorna_clear_repeat_count(INT32_MAX) == -1;
      }
      Exec(db, count);
      failed = failed && counts() == none;
      vorna_clear_repeat_count(2);
      Exec(db, count);
      failures += failed && counts() == fresh;
    }
    sqlite3_close(db);
    _exit(failures == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace vorna_test
