// migemo over 1,000,000 title-like rows, in the same run as its floors:
//   (a) a query found literally in most (or every) row, beside
//       instr(title, q) > 0, the cheapest byte search SQLite has;
//   (b) a romaji query through the dictionary-backed generator, beside
//       regexp with the very expression that generator returns.
#include <memory>
#include <string>

#include "bench_util.h"
#include "host/vorna_helper.h"
#include "romaji/romaji_generator.h"

namespace {

using Tormel::Vorna::Core::VornaHelper;
using Tormel::Vorna::Core::Romaji::RomajiGenerator;
namespace Runtime = Tormel::Vorna::Core::Runtime;

RomajiGenerator &Romaji() {
  static std::unique_ptr<RomajiGenerator> romaji =
      RomajiGenerator::Open(RomajiGenerator::kDefaultDictionary);
  if (!romaji) {
    std::fprintf(stderr, "no dictionary at %s\n", RomajiGenerator::kDefaultDictionary);
    std::exit(2);
  }
  return *romaji;
}

sqlite3 *Library() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    vorna_bench::LoadTitles(d, vorna_bench::GenerateTitles(1'000'000));
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), Romaji().AsMigemoGenerator());
    return d;
  }();
  return db;
}

void Scan(benchmark::State &state, const std::string &sql) {
  vorna_bench::ScanCount(state, Library(), sql, 1'000'000);
}

std::string Quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// (a) 'e' is in most titles; the rest go on to its expression. ' ' is in
// every title, so nothing but the literal search runs.
void BM_MigemoLiteralMost(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE migemo('e', title)");
}
void BM_InstrMost(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE instr(title, 'e') > 0");
}
void BM_MigemoLiteralEvery(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE migemo(' ', title)");
}
void BM_InstrEvery(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE instr(title, ' ') > 0");
}

// (b) romaji: the generator runs once, then every row is the literal
// search plus one RE2 search.
void BM_MigemoRomaji(benchmark::State &s) {
  Scan(s, "SELECT count(*) FROM t WHERE migemo('kaze', title)");
}
void BM_RegexpSameExpression(benchmark::State &s) {
  std::string expression = Romaji().Expression("kaze").value_or("");
  Scan(s, "SELECT count(*) FROM t WHERE regexp(" + Quoted("/" + expression + "/i") + ", title)");
}

BENCHMARK(BM_MigemoLiteralMost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstrMost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MigemoLiteralEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstrEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MigemoRomaji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexpSameExpression)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return vorna_bench::RunWithRatios(argc, argv,
                                    {{"BM_MigemoLiteralMost", "BM_InstrMost"},
                                     {"BM_MigemoLiteralEvery", "BM_InstrEvery"},
                                     {"BM_MigemoRomaji", "BM_RegexpSameExpression"}});
}
