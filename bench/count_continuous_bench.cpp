// __x_vorna_count_continuous over 1,000,000 rows, beside an always-1
// function of one argument on the same rows, in the same run: once over
// mixed titles (almost every row starts a new run) and once over the same
// titles each repeated four times in a row.
#include "bench_util.h"
#include "host/vorna_helper.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;

// Both tables hold this many rows, which lets Scan use one figure for the items processed
// whichever table it reads.
constexpr int32_t kRows = 1'000'000;

// Built on the first call and then shared by all four benchmarks, so each compared pair reads the
// same rows through the same connection. It stays open until the process ends.
sqlite3 *Library() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    vorna_bench::LoadTitles(d, vorna_bench::GenerateTitles(kRows));
    // Joining 250,000 titles with four values gives the 1,000,000 rows of kRows. The ORDER BY
    // keeps the four copies of a title adjacent, which is what makes them a run.
    sqlite3_exec(d,
                 "CREATE TABLE runs(title TEXT);"
                 "INSERT INTO runs SELECT t.title FROM t, (VALUES (1),(2),(3),(4)) "
                 "WHERE t.rowid <= 250000 ORDER BY t.rowid",
                 nullptr, nullptr, nullptr);
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    sqlite3_create_function(d, "always1", 1, SQLITE_UTF8, nullptr, vorna_bench::AlwaysOne, nullptr,
                            nullptr);
    return d;
  }();
  return db;
}

void Scan(benchmark::State &state, const char *sql, bool reset) {
  sqlite3_stmt *stmt = nullptr;
  // Preparing ahead of the loop also keeps the building of the library, on first use, out of the
  // measured time.
  sqlite3_prepare_v2(Library(), sql, -1, &stmt, nullptr);
  for (auto _ : state) {
    // The counter carries state from row to row, so it is cleared before each pass, with the clock
    // paused to leave that cost out. The always1 scans pass false and skip this.
    if (reset) {
      state.PauseTiming();
      VornaHelper::ClearRepeatCount(kRows);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(vorna_bench::StepInt(stmt));
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CountContinuous(benchmark::State &s) {
  Scan(s, "SELECT count(__x_vorna_count_continuous(title)) FROM t", true);
}
void BM_AlwaysOne(benchmark::State &s) { Scan(s, "SELECT count(always1(title)) FROM t", false); }
void BM_CountContinuousRuns(benchmark::State &s) {
  Scan(s, "SELECT count(__x_vorna_count_continuous(title)) FROM runs", true);
}
void BM_AlwaysOneRuns(benchmark::State &s) {
  Scan(s, "SELECT count(always1(title)) FROM runs", false);
}

BENCHMARK(BM_CountContinuous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlwaysOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountContinuousRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlwaysOneRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // These names must match the functions registered with BENCHMARK above; each pair sets the
  // counter beside the baseline on the same table.
  return vorna_bench::RunWithRatios(
      argc, argv,
      {{"BM_CountContinuous", "BM_AlwaysOne"}, {"BM_CountContinuousRuns", "BM_AlwaysOneRuns"}});
}
