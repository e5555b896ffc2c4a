// regexp with its pattern from a column, over 100,000 rows: a pattern that
// stays the same, then columns cycling through 16 and 17 distinct texts.
// Sixteen fit the pattern cache; the seventeenth makes it flush-all on
// the next lookup, so from then on every row compiles its pattern again.
#include <string>

#include "bench_util.h"
#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

constexpr long kRows = 100'000;

sqlite3 *Library() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    // Row i has the i-th title-like text and, for a cycle of n, the
    // pattern '/^title (i mod n)/i' in column p<n>.
    sqlite3_exec(d,
                 "CREATE TABLE t(title TEXT, p1 TEXT, p16 TEXT, p17 TEXT, p64 TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)"
                 " INSERT INTO t SELECT 'Title ' || (i % 97) || ' of the album ' || i,"
                 " '/^title 1/i', '/^title ' || (i % 16) || '/i', '/^title ' || (i % 17) || '/i',"
                 " '/^title ' || (i % 64) || '/i' FROM n;",
                 nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void Cycle(benchmark::State &s, const char *column) {
  vorna_bench::ScanCount(s, Library(),
                         std::string("SELECT count(*) FROM t WHERE regexp(") + column + ", title)",
                         kRows);
}
void BM_ConstantPattern(benchmark::State &s) { Cycle(s, "p1"); }
void BM_ColumnOf16Patterns(benchmark::State &s) { Cycle(s, "p16"); }
void BM_ColumnOf17Patterns(benchmark::State &s) { Cycle(s, "p17"); }
void BM_ColumnOf64Patterns(benchmark::State &s) { Cycle(s, "p64"); }

BENCHMARK(BM_ConstantPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnOf16Patterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnOf17Patterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnOf64Patterns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return vorna_bench::RunWithRatios(argc, argv,
                                    {{"BM_ColumnOf16Patterns", "BM_ConstantPattern"},
                                     {"BM_ColumnOf17Patterns", "BM_ConstantPattern"},
                                     {"BM_ColumnOf17Patterns", "BM_ColumnOf16Patterns"},
                                     {"BM_ColumnOf64Patterns", "BM_ColumnOf17Patterns"}});
}
