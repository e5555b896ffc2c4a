// Many connections on many threads at once, through the C++ class and
// through the loadable extension: every thread owns a connection and steps
// statements that use all five functions, with patterns shared by every
// thread and patterns of its own (enough of them to keep the caches
// flushing), while other threads register and reset the counter.
//
// Every answer must be the one the statement gets alone on one thread
// (taken first, on the same door, as the reference). That nothing races,
// leaks or touches freed memory is shown by this suite running under
// ThreadSanitizer and ASan+UBSan; the checks here pin down the answers.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ext/vornahelper.h"
#include "extension_symbol.h"
#include "host/marshal.h"
#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

enum class Door { Cxx, Extension };

constexpr int kThreads = 8;

int Rounds() {
  const char *v = std::getenv("VORNA_TEST_SMALL");
  return v != nullptr && *v != 0 && *v != '0' ? 4 : 12;
}

// The C++ door's generator: '_' in a query stands for any one character,
// so "song_1" finds "Song 1". It notes any call that overlaps another,
// which the library promises never happens.
std::atomic<int> generator_in_flight{0};
std::atomic<bool> generator_overlapped{false};
std::atomic<int> generator_calls{0};

Runtime::IntPtr Underscores(Runtime::IntPtr utf8_src, int32_t length) {
  if (generator_in_flight.fetch_add(1) != 0) generator_overlapped = true;
  generator_calls.fetch_add(1, std::memory_order_relaxed);
  std::string expression(static_cast<const char *>(utf8_src.ToPointer()),
                         static_cast<size_t>(length));
  for (char &c : expression)
    if (c == '_') c = '.';
  std::this_thread::yield();  // widen the window an overlap would need
  Runtime::IntPtr text = Runtime::Marshal::StringToHGlobalUTF8(expression.c_str());
  generator_in_flight.fetch_sub(1);
  return text;
}

// Titles every connection holds: ASCII, full-width and kana, so that the
// dictionary generator and the folding both have work.
void FillTitles(sqlite3 *db) {
  Exec(db, "CREATE TABLE t(x TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 299) "
           "INSERT INTO t SELECT CASE i % 6 WHEN 0 THEN 'Song ' || i WHEN 1 THEN '風の歌 ' || i "
           "WHEN 2 THEN 'カゼノウタ' || i WHEN 3 THEN 'Ｌｏｖｅ　' || i WHEN 4 THEN 'love me ' || i "
           "ELSE 'あいのうた' END FROM n");
}

// One row of work: a statement, its bound text, and the answer it gave.
struct Probe {
  std::string sql;
  std::string arg;
};

std::string Answer(sqlite3 *db, const Probe &probe) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, probe.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("prepare: ") + sqlite3_errmsg(db);
  sqlite3_bind_text(stmt, 1, probe.arg.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(stmt, 0);
    out = t ? reinterpret_cast<const char *>(t) : "<null>";
  } else {
    out = std::string("step: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return out;
}

// The probes thread `id` runs in each round: shared patterns and queries,
// then ones only this thread uses, more than the caches keep.
std::vector<Probe> ProbesFor(Door door, int id) {
  const char *count_where = "SELECT count(*) FROM t WHERE ";
  std::vector<Probe> probes = {
      {std::string(count_where) + "x REGEXP ?1", "/^love/i"},
      {std::string(count_where) + "x REGEXP ?1", "/\\d{2}$/"},
      {"SELECT count(*) FROM t WHERE rowid <= 2 AND x REGEXP ?1", "/(/"},  // RE2 logs each row
      {std::string(count_where) + "x REGEXP ?1", "/ｏ|Ｏ/i"},
      {"SELECT sum(0 + (x REGEXP '/1/') + (x REGEXP '/2/') + (x REGEXP '/3/') + (x REGEXP '/4/') "
       "+ (x REGEXP '/5/') + (x REGEXP '/6/') + (x REGEXP '/7/') + (x REGEXP '/8/') "
       "+ (x REGEXP '/9/') + (x REGEXP '/0/') + (x REGEXP '/a/') + (x REGEXP '/b/') "
       "+ (x REGEXP '/c/') + (x REGEXP '/d/') + (x REGEXP '/e/') + (x REGEXP '/f/') "
       "+ (x REGEXP '/g/')) FROM t WHERE ?1 = ?1",
       ""},
      {"SELECT group_concat(LCMapUpper(x), '|') FROM t WHERE ?1 = ?1", ""},
      {"SELECT count(*) FROM t WHERE LCMapUpper(x) = LCMapUpper(?1)", "ＬＯＶＥ　3"},
      {"SELECT typeof(current_timestamp64()) || ?1", ""},
      {"SELECT count(__x_vorna_count_continuous(x)) FROM t WHERE ?1 = ?1", ""},
  };
  if (door == Door::Cxx) {
    for (const char *q : {"song_1", "LOVE_ME", "zz_"})
      probes.push_back({std::string(count_where) + "migemo(?1, x)", q});
  } else {
    for (const char *q : {"kaze", "uta", "ai", "zzq"})
      probes.push_back({std::string(count_where) + "migemo(?1, x)", q});
  }
  for (int k = 0; k < 20; ++k) {
    std::string n = std::to_string(id * 100 + k);
    probes.push_back({std::string(count_where) + "x REGEXP ?1", "/" + n + "$/"});
    probes.push_back({std::string(count_where) + "migemo(?1, x)",
                      door == Door::Cxx ? "s_ng " + n : "uta" + n});
  }
  return probes;
}

class ThreadsTest : public ::testing::TestWithParam<Door> {
 protected:
  void SetUp() override {
    generator_overlapped = false;
    if (GetParam() == Door::Extension) {
      // The extension's own C ABI, for its counter and its generator.
      sqlite3 *db = OpenMemory();
      ASSERT_TRUE(LoadExtension(db));
      clear_ = ExtensionSymbol<int(int32_t)>("vorna_clear_repeat_count");
      counter_ = ExtensionSymbol<const int32_t *(int32_t *)>("vorna_counter");
      ASSERT_NE(clear_, nullptr);
      ASSERT_NE(counter_, nullptr);
      keeper_ = db;  // keeps the module loaded for the test
    }
  }
  void TearDown() override {
    if (keeper_ != nullptr) sqlite3_close(keeper_);
  }

  sqlite3 *Open() {
    sqlite3 *db = OpenMemory();
    if (GetParam() == Door::Cxx)
      VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), Underscores);
    else
      EXPECT_TRUE(LoadExtension(db));
    FillTitles(db);
    return db;
  }

  // A negative n fails, leaving no array, on either door.
  void ClearRepeatCount(int32_t n) {
    if (GetParam() == Door::Cxx) {
      try {
        VornaHelper::ClearRepeatCount(n);
      } catch (const Runtime::OverflowException &) {
      }
      return;
    }
    clear_(n);
  }

  int (*clear_)(int32_t) = nullptr;
  const int32_t *(*counter_)(int32_t *) = nullptr;
  sqlite3 *keeper_ = nullptr;
};

TEST_P(ThreadsTest, EveryThreadGetsTheAnswersItGetsAlone) {
  const Door door = GetParam();
  std::vector<std::vector<Probe>> probes(kThreads);
  std::vector<std::vector<std::string>> expected(kThreads);
  {
    sqlite3 *db = Open();
    ClearRepeatCount(1000);
    for (int id = 0; id < kThreads; ++id) {
      probes[id] = ProbesFor(door, id);
      for (const Probe &p : probes[id]) expected[id].push_back(Answer(db, p));
    }
    sqlite3_close(db);
  }
  ASSERT_EQ(expected[0][0], "50");  // the 'love me' rows

  std::atomic<bool> done{false};
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> workers;
  for (int id = 0; id < kThreads; ++id)
    workers.emplace_back([&, id] {
      sqlite3 *db = Open();
      for (int round = 0; round < Rounds(); ++round)
        for (size_t i = 0; i < probes[id].size(); ++i) {
          std::string got = Answer(db, probes[id][i]);
          if (got != expected[id][i])
            failures[id].push_back(probes[id][i].arg + " in " + probes[id][i].sql + ": " + got +
                                   " (alone: " + expected[id][i] + ")");
        }
      sqlite3_close(db);
    });
  // Beside them: resets of the shared counter, and registrations that
  // store the generator again (on fresh connections and on none).
  std::thread churn([&] {
    int32_t n = 0;
    while (!done) {
      ClearRepeatCount(n++ % 500);
      if (door == Door::Cxx) {
        sqlite3 *db = OpenMemory();
        VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), Underscores);
        sqlite3_close(db);
        VornaHelper::RegisterSQLiteUserFunctions(Runtime::kZero, Underscores);
      } else {
        sqlite3 *db = OpenMemory();
        ASSERT_TRUE(LoadExtension(db));  // registers the dictionary generator again
        sqlite3_close(db);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (std::thread &w : workers) w.join();
  done = true;
  churn.join();

  for (int id = 0; id < kThreads; ++id)
    for (const std::string &f : failures[id]) ADD_FAILURE() << "thread " << id << ": " << f;
  EXPECT_FALSE(generator_overlapped) << "two generator calls ran at once";
}

// The counter alone on one thread after the storm still counts exactly,
// and a reset racing a statement never lets a count land outside the
// array or in the one the reset dropped.
TEST_P(ThreadsTest, CounterResetsRacingStatementsStayInsideTheArray) {
  std::atomic<bool> done{false};
  std::atomic<int> statements{0};
  std::vector<std::thread> counters;
  for (int id = 0; id < 3; ++id)
    counters.emplace_back([&] {
      sqlite3 *db = Open();
      while (!done) {
        QueryInt(db, "SELECT count(__x_vorna_count_continuous(x)) FROM t");
        ++statements;
      }
      sqlite3_close(db);
    });
  for (int32_t n = 0; n < 300 || statements < 60; ++n) {
    ClearRepeatCount(n % 7 == 0 ? -1 : n % 400);  // a failed reset leaves no array at all
    std::this_thread::yield();
  }
  done = true;
  for (std::thread &t : counters) t.join();

  sqlite3 *db = Open();
  ClearRepeatCount(6);
  Exec(db, "CREATE TABLE v(a); INSERT INTO v VALUES ('A'),('A'),('B'),('B'),('B'),('A')");
  QueryInt(db, "SELECT count(__x_vorna_count_continuous(a)) FROM (SELECT a FROM v ORDER BY rowid)");
  int32_t length = 0;
  const int32_t *counts = nullptr;
  if (GetParam() == Door::Cxx) {
    counts = VornaHelper::counter.data();
    length = VornaHelper::counter.Length();
  } else {
    counts = counter_(&length);
  }
  ASSERT_EQ(length, 6);
  EXPECT_EQ(std::vector<int32_t>(counts, counts + 6), (std::vector<int32_t>{0, 1, 0, 1, 2, 0}));
  sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Doors, ThreadsTest, ::testing::Values(Door::Cxx, Door::Extension),
                         [](const auto &info) {
                           return info.param == Door::Cxx ? std::string("Cxx")
                                                          : std::string("Extension");
                         });

}  // namespace
}  // namespace vorna_test
