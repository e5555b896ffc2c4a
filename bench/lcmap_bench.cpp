// LCMapUpper over 1,000,000 mixed titles, beside SQLite's upper(), an ICU
// transliterator doing the same three foldings, and a function that only
// copies its UTF-16 argument back (the floor of any UTF-16 function), in
// the same run. The folding is also timed alone, without SQLite, against
// the transliterator on the same UTF-16 texts.
#include <unicode/parseerr.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "host/vorna_helper.h"
#include "platform/locale_map.h"

// Counts C++ heap allocations, to show that short texts take none. The
// replacements pair malloc with free throughout; GCC cannot see that
// across its inlining and would warn at every delete in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long long> cxx_allocations{0};
void *operator new(size_t n) {
  cxx_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  cxx_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

using Tormel::Vorna::Core::VornaHelper;
namespace Runtime = Tormel::Vorna::Core::Runtime;
namespace Platform = Tormel::Vorna::Core::Platform;

constexpr long long kRows = 1'000'000;

// Upper case, full-width katakana to hiragana (the filter keeps half-width
// kana and the prolonged sound mark out of the kana transform, as
// LCMapUpper leaves them), then everything narrowed. It differs from the
// fold where ICU's upper case is the full one (ß -> SS) or maps a letter
// LCMapUpper keeps (ı, ſ).
icu::Transliterator &Transliterator() {
  static icu::Transliterator *t = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    icu::Transliterator *tr = icu::Transliterator::createFromRules(
        "fold",
        icu::UnicodeString(u":: Any-Upper; :: [\\u30A1-\\u30F6\\u30FD\\u30FE] Katakana-Hiragana;"
                           u" :: Fullwidth-Halfwidth;"),
        UTRANS_FORWARD, parse, status);
    if (U_FAILURE(status)) std::abort();
    return tr;
  }();
  return *t;
}

void IcuFold(sqlite3_context *ctx, int, sqlite3_value **argv) {
  const void *p = sqlite3_value_text16(argv[0]);
  int bytes = sqlite3_value_bytes16(argv[0]);
  icu::UnicodeString s(static_cast<const UChar *>(p), bytes / 2);
  Transliterator().transliterate(s);
  sqlite3_result_text16(ctx, s.getBuffer(), s.length() * 2, SQLITE_TRANSIENT);
}

void Utf16Copy(sqlite3_context *ctx, int, sqlite3_value **argv) {
  sqlite3_result_text16(ctx, sqlite3_value_text16(argv[0]), sqlite3_value_bytes16(argv[0]),
                        SQLITE_TRANSIENT);
}

const std::vector<std::string> &Titles() {
  static const std::vector<std::string> titles = vorna_bench::GenerateTitles(kRows);
  return titles;
}

sqlite3 *Library() {
  static sqlite3 *db = [] {
    sqlite3 *d = nullptr;
    sqlite3_open(":memory:", &d);
    vorna_bench::LoadTitles(d, Titles());
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(d), nullptr);
    sqlite3_create_function(d, "icu_fold", 1, SQLITE_UTF16, nullptr, IcuFold, nullptr, nullptr);
    sqlite3_create_function(d, "utf16_copy", 1, SQLITE_UTF16, nullptr, Utf16Copy, nullptr, nullptr);
    return d;
  }();
  return db;
}

const std::vector<std::u16string> &Utf16Titles() {
  static const std::vector<std::u16string> titles = [] {
    std::vector<std::u16string> out;
    out.reserve(Titles().size());
    for (const std::string &t : Titles()) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
      out.emplace_back(reinterpret_cast<const char16_t *>(u.getBuffer()),
                       static_cast<size_t>(u.length()));
    }
    return out;
  }();
  return titles;
}

void Scan(benchmark::State &state, const char *sql) {
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(Library(), sql, -1, &stmt, nullptr);
  long long rows = 0, allocations = cxx_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(rows = vorna_bench::StepInt(stmt));
  allocations = cxx_allocations.load() - allocations;
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["cxx_allocs_per_row"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations() * kRows);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LCMapUpper(benchmark::State &s) { Scan(s, "SELECT count(LCMapUpper(title)) FROM t"); }
void BM_SqliteUpper(benchmark::State &s) { Scan(s, "SELECT count(upper(title)) FROM t"); }
void BM_IcuTransliterator(benchmark::State &s) { Scan(s, "SELECT count(icu_fold(title)) FROM t"); }
void BM_Utf16Copy(benchmark::State &s) { Scan(s, "SELECT count(utf16_copy(title)) FROM t"); }

void BM_FoldAlone(benchmark::State &state) {
  const std::vector<std::u16string> &titles = Utf16Titles();
  char16_t out[1024];
  long long units = 0;
  for (auto _ : state) {
    for (const std::u16string &t : titles) {
      int n = static_cast<int>(t.size());
      units += Platform::LCMapStringW(
          0x0409, Platform::LCMAP_HALFWIDTH | Platform::LCMAP_HIRAGANA | Platform::LCMAP_UPPERCASE,
          t.data(), n, out, n);
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_IcuTransliteratorAlone(benchmark::State &state) {
  const std::vector<std::u16string> &titles = Utf16Titles();
  icu::Transliterator &tr = Transliterator();
  icu::UnicodeString s;
  long long units = 0;
  for (auto _ : state) {
    for (const std::u16string &t : titles) {
      s.setTo(reinterpret_cast<const UChar *>(t.data()), static_cast<int32_t>(t.size()));
      tr.transliterate(s);
      units += s.length();
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_LCMapUpper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuTransliterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf16Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuTransliteratorAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return vorna_bench::RunWithRatios(argc, argv,
                                    {{"BM_LCMapUpper", "BM_SqliteUpper"},
                                     {"BM_LCMapUpper", "BM_Utf16Copy"},
                                     {"BM_IcuTransliterator", "BM_LCMapUpper"},
                                     {"BM_IcuTransliteratorAlone", "BM_FoldAlone"}});
}
