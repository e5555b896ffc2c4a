// The same few measurements on any build, Linux or Windows, printed as
// "name seconds" lines for bench/wine-ratio to set side by side: ApplyGain
// on no samples (the call alone), on an in-cache and on a memory-bound
// buffer, and a REGEXP count(*) over generated titles. Each figure is the
// fastest of several timed runs, so a busy neighbour moves it less. Plain
// std::chrono: the Windows build has no benchmark library.
//
//   build/bench/platform_ratio
//   scripts/windows/run x64 build-windows-x64/bench/platform_ratio.exe
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio/scale_kernels.h"
#include "host/vorna_helper.h"
#include "titles.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
using Clock = std::chrono::steady_clock;

// Seconds per call of `fn`, the fastest of `rounds` rounds of `calls` calls.
template <typename Fn>
double Fastest(int rounds, int calls, Fn &&fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    const std::chrono::duration<double> took = Clock::now() - start;
    best = std::min(best, took.count() / calls);
  }
  return best;
}

// Alternating x2 and x0.5 keeps the samples where they started.
void Gain(const char *label, size_t bytes, int calls) {
  std::vector<float> samples(bytes / 4);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float &s : samples) s = dist(rng);
  unsigned k = 0;
  const double seconds = Fastest(7, calls, [&] {
    VornaHelper::ApplyGain(Runtime::IntPtr(samples.data()), static_cast<uint32_t>(bytes),
                           (k ^= 1) ? 6.0206 : -6.0206, 1.0);
  });
  std::printf("ApplyGain/%s %.9f\n", label, seconds);
}

void Scan(sqlite3 *db, const char *label, const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  long long found = -1;
  const double seconds = Fastest(5, 3, [&] {
    if (sqlite3_step(stmt) == SQLITE_ROW) found = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
  });
  sqlite3_finalize(stmt);
  std::printf("%s %.9f\n", label, seconds);
  std::fprintf(stderr, "%s found %lld rows\n", label, found);
}

}  // namespace

int main() {
  std::printf("kernel %s\n", Tormel::Vorna::Core::Audio::BestScaleKernel().name);
  // No samples: the call alone, mostly its gain-to-factor power function,
  // which is each toolchain's own (glibc's, mingw-w64's).
  Gain("0B", 0, 200000);
  Gain("16KiB", 16 << 10, 20000);
  Gain("64MiB", 64 << 20, 4);

  sqlite3 *db = nullptr;
  sqlite3_open(":memory:", &db);
  vorna_bench::LoadTitles(db, vorna_bench::GenerateTitles(200'000));
  VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), nullptr);
  Scan(db, "REGEXP/^love/i", "SELECT count(*) FROM t WHERE title REGEXP '/^love/i'");
  Scan(db, "REGEXP/night|moon/i", "SELECT count(*) FROM t WHERE title REGEXP '/night|moon/i'");
  Scan(db, "LIKE/love%", "SELECT count(*) FROM t WHERE title LIKE 'love%'");
  sqlite3_close(db);
  return 0;
}
