// REGEXP over 1,000,000 title-like rows, beside LIKE and an always-1
// function on the same table, in the same run.
#include "bench_util.h"
#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

// Opened on first use and kept for the process. Scan() passes it as an argument, so the load is
// finished before ScanCount starts and stays out of the timing.
sqlite3 *Library() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    vorna_bench::LoadTitles(d, vorna_bench::GenerateTitles(1'000'000));
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    sqlite3_create_function(d, "always1", 1, SQLITE_UTF8, nullptr, vorna_bench::AlwaysOne,
                            nullptr, nullptr);
    return d;
  }();
  return db;
}

// The row count must stay equal to the number of titles Library() loads.
void Scan(benchmark::State &state, const std::string &sql) {
  vorna_bench::ScanCount(state, Library(), sql, 1'000'000);
}

// Finds the same rows as LIKE 'love%', which also ignores ASCII case.
void BM_RegexpPrefixCaseless(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE title REGEXP '/^love/i'");
}
// Case matters here: a title starting "Love" counts, one starting "love" does not, so fewer rows
// match than under LIKE.
void BM_RegexpPrefix(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE title REGEXP '/^Love/'");
}
void BM_LikePrefix(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE title LIKE 'love%'");
}
void BM_AlwaysOne(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE always1(title)");
}

BENCHMARK(BM_RegexpPrefixCaseless)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexpPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikePrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlwaysOne)->Unit(benchmark::kMillisecond);

}  // namespace

// The pairs refer to the benchmarks by function name, so a renamed function must be renamed here
// too.
int main(int argc, char **argv) {
  return vorna_bench::RunWithRatios(argc, argv,
                                    {{"BM_RegexpPrefixCaseless", "BM_LikePrefix"},
                                     {"BM_RegexpPrefixCaseless", "BM_AlwaysOne"},
                                     {"BM_RegexpPrefix", "BM_LikePrefix"}});
}
