// compare_run: our extension beside the peers a user of SQLite on Linux
// would load instead, on the same generated library, in one process and
// one SQLite build. bench/compare builds it, installs the peers and runs it;
// run it alone as
//
//   compare_run --ext build/vornahelper.so
//               --peer pcre=/usr/lib/sqlite3/pcre.so
//               --peer sqlite-regex=bench/compare.d/peers/node_modules/.../regex0.so
//               [--rows N] [--reps N] [--gain-json FILE] [--save-db FILE]
//               [--shell /usr/bin/sqlite3] [--sql]
//
// A peer given as NAME=!REASON is shown as not installed, with the reason.
#include <dlfcn.h>
#include <migemo.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "gain_rows.h"
#include "harness_functions.h"
#include "library_rows.h"
#include "process_rows.h"
#include "scaling_rows.h"
#include "romaji/compiled_dictionary.h"
#include "romaji/dictionary_path.h"
#include "romaji/romaji_generator.h"
#include "table.h"

namespace {

using namespace vorna_compare;

struct Options {
  long long rows = 1'000'000;
  int reps = 5;
  std::string ext;
  std::vector<std::pair<std::string, std::string>> peers;  // name, path or "!reason"
  std::string gain_json;
  std::string gain_kernel;
  std::string save_db;
  std::string shell = "/usr/bin/sqlite3";
  std::string timer;  // process_timer, beside this program
  bool show_sql = false;
};

[[noreturn]] void Usage(const char *why) {
  std::fprintf(stderr,
               "compare_run: %s\n"
               "usage: compare_run --ext PATH [--peer NAME=PATH|NAME=!REASON]... [--rows N]\n"
               "                   [--reps N] [--gain-json FILE] [--gain-kernel NAME]\n"
               "                   [--save-db FILE] [--shell PATH] [--sql]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--rows") {
      o.rows = std::atoll(value().c_str());
      if (o.rows < 1) Usage("--rows wants a positive count");
    } else if (a == "--reps") {
      o.reps = std::atoi(value().c_str());
      if (o.reps < 1) Usage("--reps wants a positive count");
    } else if (a == "--ext") {
      o.ext = value();
    } else if (a == "--peer") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Usage("--peer wants NAME=PATH");
      o.peers.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--gain-json") {
      o.gain_json = value();
    } else if (a == "--gain-kernel") {
      o.gain_kernel = value();
    } else if (a == "--save-db") {
      o.save_db = value();
    } else if (a == "--shell") {
      o.shell = value();
    } else if (a == "--sql") {
      o.show_sql = true;
    } else {
      Usage(("unknown argument " + a).c_str());
    }
  }
  if (o.ext.empty()) Usage("--ext is required");
  std::string self = argv[0];
  o.timer = (self.find('/') == std::string::npos ? std::string(".") : self.substr(0, self.rfind('/'))) +
            "/process_timer";
  return o;
}

std::string Scalar(sqlite3 *db, const char *sql) {
  sqlite3_stmt *s = nullptr;
  std::string out;
  if (db && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
    out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  return out;
}

// The cores this process may run on: a run pinned with taskset or a
// container's cpuset sees fewer than the machine has, and the thread
// figures are measured on those.
long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return sysconf(_SC_NPROCESSORS_ONLN);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

struct Context {
  const Options &opt;
  Engine &ours;
  std::vector<Engine *> peers;
  std::vector<Goal> goals;
};

std::string Quote(const std::string &s) {
  std::string q(1, '\'');
  for (char c : s) {
    q.push_back(c);
    if (c == '\'') q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// The statement as a reviewer would type it in the sqlite3 shell.
std::string Spelled(const Query &q) {
  // Parameters are ?1..?9 here, one digit each.
  std::string s;
  for (size_t i = 0; i < q.sql.size(); ++i) {
    const size_t n = i + 1 < q.sql.size() ? static_cast<size_t>(q.sql[i + 1] - '0') : 0;
    if (q.sql[i] == '?' && n >= 1 && n <= q.binds.size()) {
      s.append(Quote(q.binds[n - 1]));
      ++i;
    } else {
      s.push_back(q.sql[i]);
    }
  }
  s.push_back(';');
  return s;
}

void NoteSql(Table &t, const Options &opt, const std::string &who, const Query &q) {
  if (opt.show_sql) t.Note("  " + who + ": " + Spelled(q));
}

// ---- REGEXP -----------------------------------------------------------

struct Pattern {
  const char *what;
  std::string body;
  const char *floor_what;  // a floor measured beside it, or nullptr
  std::string floor_sql;
};

std::vector<Pattern> RegexpPatterns() {
  const std::string alternation =
      "velvet|thunder|mirror|neon|aurora|nocturne|serenade|lullaby|rhapsody|ballad|requiem|"
      "sonata|overture|prelude|fugue|etude|waltz|tango|bolero|mazurka";
  return {
      {"anchored prefix", "^love", "LIKE 'love%'",
       "SELECT count(*) FROM tracks WHERE title LIKE 'love%'"},
      {"mid-string literal", "heart", "instr(title, 'heart') > 0",
       "SELECT count(*) FROM tracks WHERE instr(title, 'heart') > 0"},
      {"accented literal", "élise", nullptr, ""},
      {"alternation of 20 literals", alternation, nullptr, ""},
      {"class with repetition", "[0-9]{4}", nullptr, ""},
      {"no row matches", "xyzzy", "always-1 function one(title)",
       "SELECT count(*) FROM tracks WHERE one(title)"},
  };
}

void RegexpArea(Context &c) {
  const std::vector<Pattern> patterns = RegexpPatterns();
  const char *sql = "SELECT count(*) FROM tracks WHERE title REGEXP ?1";

  std::vector<std::string> header = {"pattern", "rows matched", "ours"};
  for (Engine *p : c.peers) header.push_back(p->Name());
  header.push_back("ours / fastest peer with the same answer");
  Table t("REGEXP: SELECT count(*) FROM tracks WHERE title REGEXP <pattern>", header);
  Table floors("REGEXP beside SQLite's own floors (same run as the row above it)",
               {"operation", "rows matched", "time", "ours", "ours / floor"});
  std::vector<std::string> mismatches;

  for (const Pattern &p : patterns) {
    for (bool ci : {true, false}) {
      std::vector<Query> group;
      group.push_back({c.ours.Db(), sql, {"/" + p.body + (ci ? "/i" : "/")}, {}});
      for (Engine *e : c.peers) group.push_back({e->Db(), sql, {(ci ? "(?i)" : "") + p.body}, {}});
      const bool with_floor = p.floor_what != nullptr && ci;
      if (with_floor) group.push_back({c.ours.Db(), p.floor_sql, {}, {}});
      std::vector<Measure> m = MeasureSideBySide(group, c.opt.reps);

      const std::string label = std::string(p.what) + (ci ? ", case-insensitive" : "");
      std::vector<std::string> row = {label, m[0].Ok() ? Count(m[0].answer) : "n/a", Ms(m[0])};
      double fastest = -1;
      for (size_t i = 0; i < c.peers.size(); ++i) {
        const Measure &pm = m[1 + i];
        if (!c.peers[i]->Loaded()) {
          row.push_back(c.peers[i]->Installed() ? "not loaded" : "not installed");
          continue;
        }
        std::string cell = Ms(pm);
        if (pm.Ok() && m[0].Ok() && pm.answer != m[0].answer) {
          cell += " *";  // left out of the ratio
          mismatches.push_back("  * " + c.peers[i]->Name() + " matched " + Count(pm.answer) +
                               " rows on \"" + label + "\", ours " + Count(m[0].answer));
        }
        if (!pm.Ok() && c.peers[i]->Loaded())
          mismatches.push_back("  " + c.peers[i]->Name() + ": " + pm.error);
        // A peer that answers differently did other work; it is shown, not
        // raced against.
        if (pm.Ok() && m[0].Ok() && pm.answer == m[0].answer && (fastest < 0 || pm.ms < fastest))
          fastest = pm.ms;
        row.push_back(cell);
      }
      const double ratio = fastest > 0 && m[0].Ok() ? m[0].ms / fastest : -1;
      row.push_back(Ratio(ratio));
      t.Row(row);
      NoteSql(t, c.opt, label + ", ours", group[0]);
      c.goals.push_back({"regexp / fastest peer: " + label, ratio, 1.0});

      if (with_floor) {
        const Measure &f = m.back();
        floors.Row({p.floor_what, f.Ok() ? Count(f.answer) : "n/a", Ms(f),
                    Ms(m[0]) + " (" + group[0].binds[0] + ")", Ratio(m[0], f)});
        NoteSql(floors, c.opt, p.floor_what, group.back());
        const double to_floor = m[0].Ok() && f.Ok() ? m[0].ms / f.ms : -1;
        if (p.body == "^love") c.goals.push_back({"regexp '/^love/i' / LIKE 'love%'", to_floor, 1.0});
        if (p.body == "xyzzy")
          c.goals.push_back({"regexp '/xyzzy/i' (no row matches) / always-1 function", to_floor, 1.3});
      }
    }
  }
  t.Note("Ours is '/<pattern>/' or '/<pattern>/i'; each peer gets '<pattern>' or '(?i)<pattern>'.");
  t.Note(
      "pcre matches bytes, not UTF-8 characters: its (?i) folds ASCII letters only, so it finds "
      "'élise' but not 'Élise'; ours and sqlite-regex fold both.");
  for (Engine *p : c.peers)
    if (!p->Loaded()) t.Note(p->Name() + ": " + p->Note());
  for (const std::string &m : mismatches) t.Note(m);
  t.Print();
  floors.Print();
}

// ---- Folding ------------------------------------------------------------

void FoldingArea(Context &c, bool icu_ready) {
  Table t("Folding: SELECT count(f(column)) FROM tracks",
          {"column", "LCMapUpper", "upper() (ASCII only)", "ICU transliterator", "UTF-16 copy",
           "ICU / LCMapUpper", "LCMapUpper / upper()"});
  for (const char *column : {"title", "artist"}) {
    auto q = [&](const char *fn) {
      return Query{
          c.ours.Db(), std::string("SELECT count(") + fn + "(" + column + ")) FROM tracks", {}, {}};
    };
    std::vector<Query> group = {q("LCMapUpper"), q("upper"), q("icu_fold"), q("utf16_copy")};
    std::vector<Measure> m = MeasureSideBySide(group, c.opt.reps);
    t.Row({column, Ms(m[0]), Ms(m[1]), icu_ready ? Ms(m[2]) : "n/a (ICU rules failed)", Ms(m[3]),
           Ratio(m[2], m[0]), Ratio(m[0], m[1])});
    if (std::strcmp(column, "title") == 0) {
      c.goals.push_back({"LCMapUpper / ICU transliterator (titles)",
                         m[0].Ok() && m[2].Ok() ? m[0].ms / m[2].ms : -1, 0.2});
      c.goals.push_back({"LCMapUpper / UTF-16 copy (titles)",
                         m[0].Ok() && m[3].Ok() ? m[0].ms / m[3].ms : -1, 1.3});
    }
    for (size_t i = 0; i < group.size(); ++i) NoteSql(t, c.opt, column, group[i]);
  }
  if (icu_ready) {
    const std::string differ = Scalar(
        c.ours.Db(), "SELECT count(*) FROM tracks WHERE LCMapUpper(title) IS NOT icu_fold(title)");
    // Where they can differ: ICU's upper case is the full one (ß -> SS),
    // and it maps letters such as ı and ſ that LCMapUpper keeps.
    const long long n = std::atoll(differ.c_str());
    t.Note(n == 0 ? std::string("The ICU route and LCMapUpper give the same text for every title.")
                  : "The ICU route and LCMapUpper disagree on " + Count(n) +
                        " titles (ICU's upper case is the full one: ß -> SS, ı -> I).");
  }
  t.Note("upper() folds ASCII letters only: it is the floor, not an equivalent.");
  t.Print();
}

// ---- Counter ----------------------------------------------------------

using ClearFn = int (*)(int32_t);
using CounterFn = const int32_t *(*)(int32_t *);

void CounterArea(Context &c) {
  // The extension keeps its own counter; reach it through the C ABI that
  // the loaded module exports.
  void *module = dlopen(c.opt.ext.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ClearFn clear =
      module ? reinterpret_cast<ClearFn>(dlsym(module, "vorna_clear_repeat_count")) : nullptr;
  CounterFn counter =
      module ? reinterpret_cast<CounterFn>(dlsym(module, "vorna_counter")) : nullptr;
  Table t("Repeat counter: SELECT f(artist) FROM tracks ORDER BY artist (index scan)",
          {"operation", "rows", "__x_vorna_count_continuous", "always-1 one()", "no function",
           "counter / always-1"});
  const int32_t rows = static_cast<int32_t>(c.opt.rows);
  std::vector<Query> group = {
      {c.ours.Db(),
       "SELECT __x_vorna_count_continuous(artist) FROM tracks ORDER BY artist",
       {},
       [clear, rows] {
         if (clear) clear(rows);
       }},
      {c.ours.Db(), "SELECT one(artist) FROM tracks ORDER BY artist", {}, {}},
      {c.ours.Db(), "SELECT artist FROM tracks ORDER BY artist", {}, {}},
  };
  std::vector<Measure> m = MeasureSideBySide(group, c.opt.reps, /*count_rows=*/true);
  t.Row({"ordered scan by artist", m[0].Ok() ? Count(m[0].answer) : "n/a", Ms(m[0]), Ms(m[1]),
         Ms(m[2]), Ratio(m[0], m[1])});
  for (const Query &q : group) NoteSql(t, c.opt, "row", q);
  c.goals.push_back(
      {"counter / always-1 function", m[0].Ok() && m[1].Ok() ? m[0].ms / m[1].ms : -1, 1.3});
  if (clear == nullptr)
    t.Note("The extension exports no vorna_clear_repeat_count: counter not reset.");
  if (counter != nullptr) {
    int32_t n = 0;
    const int32_t *counts = counter(&n);
    long long repeats = 0;
    for (int32_t i = 0; counts && i < n; ++i) repeats += counts[i] > 0;
    t.Note("The last run recorded " + Count(n) + " counts; " + Count(repeats) +
           " rows repeated the artist before them.");
  }
  t.Print();
}

// ---- migemo -------------------------------------------------------------

// The first migemo call with the dictionary: opening it and the first
// query, from the text and from its compiled form side by side (a copy of
// the dictionary's folder with the compiled file made beside it, as the
// dictionary packages ship it). Medians of alternating runs.
void FirstCallRows(Context &c, Table &t) {
  namespace fs = std::filesystem;
  namespace Romaji = Tormel::Vorna::Core::Romaji;
  const fs::path source = fs::path(Romaji::ConfiguredDictionaryPath()).parent_path();
  char tmpl[] = "/tmp/vorna-compare-dict-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  const fs::path folder = tmpl;
  std::error_code error;
  for (const fs::directory_entry &e : fs::directory_iterator(source, error))
    if (e.is_regular_file() && e.path().filename() != "migemo-dict.compiled")
      fs::copy_file(e.path(), folder / e.path().filename(), error);
  const std::string text_only = (folder / "migemo-dict").string();
  fs::create_directories(folder / "compiled");
  for (const fs::directory_entry &e : fs::directory_iterator(folder, error))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder / "compiled" / e.path().filename(), error);
  const std::string with_compiled = (folder / "compiled" / "migemo-dict").string();
  std::ifstream in(text_only, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<std::string> compiled =
      Romaji::CompileDictionary(text, migemo_detect_charset(text_only.c_str()));
  if (compiled) std::ofstream(Romaji::CompiledDictionaryPath(with_compiled), std::ios::binary) << *compiled;
  auto first_call = [](const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    auto romaji = Romaji::RomajiGenerator::Open(path);
    bool ok = romaji && romaji->Expression("kaze");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return ok ? ms : -1.0;
  };
  std::vector<double> from_text, from_compiled;
  for (int r = 0; r < std::max(3, c.opt.reps); ++r) {
    from_text.push_back(first_call(text_only));
    from_compiled.push_back(first_call(with_compiled));
  }
  fs::remove_all(folder, error);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() || v.front() < 0 ? -1.0 : v[v.size() / 2];
  };
  Measure text_ms, compiled_ms;
  text_ms.ms = median(from_text);
  compiled_ms.ms = median(from_compiled);
  t.Row({"first migemo call with the dictionary (open + 'kaze')", "", Ms(compiled_ms),
         "the same from the text dictionary", Ms(text_ms), Ratio(compiled_ms, text_ms)});
  c.goals.push_back({"first migemo call with the dictionary: ms (target in ms)",
                     compiled_ms.ms, 10.0});
}

void MigemoArea(Context &c) {
  Table t("migemo: SELECT count(*) FROM tracks WHERE <condition>",
          {"operation", "rows matched", "migemo", "reference", "time", "migemo / reference"});
  {
    std::vector<Query> group = {
        {c.ours.Db(), "SELECT count(*) FROM tracks WHERE migemo(?1, path)", {".flac"}, {}},
        {c.ours.Db(), "SELECT count(*) FROM tracks WHERE instr(path, ?1) > 0", {".flac"}, {}},
    };
    std::vector<Measure> m = MeasureSideBySide(group, c.opt.reps);
    t.Row({"literal '.flac' in every path", m[0].Ok() ? Count(m[0].answer) : "n/a", Ms(m[0]),
           "instr(path, '.flac') > 0", Ms(m[1]), Ratio(m[0], m[1])});
    for (const Query &q : group) NoteSql(t, c.opt, "literal", q);
    c.goals.push_back(
        {"migemo literal path / instr()", m[0].Ok() && m[1].Ok() ? m[0].ms / m[1].ms : -1, 1.2});
  }

  std::unique_ptr<Tormel::Vorna::Core::Romaji::RomajiGenerator> romaji =
      Tormel::Vorna::Core::Romaji::RomajiGenerator::Open(
          Tormel::Vorna::Core::Romaji::ConfiguredDictionaryPath());
  if (!romaji) {
    t.Note("No migemo dictionary (" + Tormel::Vorna::Core::Romaji::ConfiguredDictionaryPath() +
           "): the romaji rows are not measured.");
    t.Print();
    return;
  }
  for (const char *query : {"kaze", "yume", "sakura"}) {
    std::optional<std::string> expr = romaji->Expression(query);
    if (!expr) continue;
    std::vector<Query> group = {
        {c.ours.Db(), "SELECT count(*) FROM tracks WHERE migemo(?1, title)", {query}, {}},
        {c.ours.Db(),
         "SELECT count(*) FROM tracks WHERE title REGEXP ?1",
         {"/" + *expr + "/i"},
         {}},
    };
    std::vector<Measure> m = MeasureSideBySide(group, c.opt.reps);
    std::string matched = m[0].Ok() ? Count(m[0].answer) : "n/a";
    if (m[0].Ok() && m[1].Ok() && m[0].answer != m[1].answer)
      matched += " (regexp " + Count(m[1].answer) + ")";
    t.Row({std::string("romaji '") + query + "' (cached expression)", matched, Ms(m[0]),
           "regexp of the same expression", Ms(m[1]), Ratio(m[0], m[1])});
    for (const Query &q : group) NoteSql(t, c.opt, query, q);
    c.goals.push_back({std::string("migemo '") + query + "' / regexp of its expression",
                       m[0].Ok() && m[1].Ok() ? m[0].ms / m[1].ms : -1, 1.05});
  }

  // What the cache saves: the first call of a query asks the dictionary and
  // compiles; distinct new queries each pay it once.
  const char *fresh[] = {"hana",   "sora",   "yoru",    "umi",      "tsuki", "hoshi",
                         "namida", "mirai",  "kisetsu", "yakusoku", "koi",   "uta",
                         "yuki",   "hikari", "ashita",  "kimi",     "boku",  "machi",
                         "natsu",  "fuyu",   "haru",    "aki"};
  std::vector<Query> firsts;
  for (const char *q : fresh) firsts.push_back({c.ours.Db(), "SELECT migemo(?1, 'x')", {q}, {}});
  std::vector<Measure> m = MeasureSideBySide(firsts, 1);
  std::vector<double> ms;
  for (const Measure &x : m)
    if (x.Ok()) ms.push_back(x.ms);
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    Measure first;
    first.ms = ms[ms.size() / 2];
    t.Row({"first call of a new query (generate + compile)", "", Ms(first), "", "", ""});
  }
  FirstCallRows(c, t);
  t.Note(
      "Expressions come from the same migemo dictionary the extension opened; regexp adds its "
      "multi-line prefix, which changes nothing on one-line titles.");
  t.Print();
}

// ---- Gain -----------------------------------------------------------------

void GainArea(Context &c) {
  Table t(
      "Gain: ApplyGain beside memcpy and the scalar loop (from build/bench/gain_bench)",
      {"buffer", "ApplyGain", "memcpy", "scalar loop", "ApplyGain / memcpy", "scalar / ApplyGain"});
  std::vector<GainRow> rows =
      c.opt.gain_json.empty() ? std::vector<GainRow>{} : ReadGainRows(c.opt.gain_json);
  auto fmt = [](double ns) {
    if (ns < 0) return std::string("n/a");
    char buf[32];
    if (ns < 1e4)
      std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    else if (ns < 1e7)
      std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    else
      std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    return std::string(buf);
  };
  auto ratio = [](double a, double b) {
    return a > 0 && b > 0 ? Ratio(a / b) : std::string("n/a");
  };
  for (const GainRow &r : rows)
    t.Row({r.size, fmt(r.gain_ns), fmt(r.memcpy_ns), fmt(r.scalar_ns),
           ratio(r.gain_ns, r.memcpy_ns), ratio(r.scalar_ns, r.gain_ns)});
  if (rows.empty())
    t.Note("No gain benchmark numbers (" +
           (c.opt.gain_json.empty() ? std::string("none given") : c.opt.gain_json) + ").");
  if (!c.opt.gain_kernel.empty()) t.Note("ApplyGain used the " + c.opt.gain_kernel + " loop.");
  t.Print();
}


// ---- Whole processes, load cost, threads ----------------------------------

std::string ShellPattern(const Engine &e, const std::string &body, bool ci) {
  return e.Name() == "ours" ? "/" + body + (ci ? "/i" : "/") : (ci ? "(?i)" : "") + body;
}

void ProcessArea(Context &c, const std::string &db_path) {
  std::vector<std::string> header = {"pattern", "rows matched", "ours"};
  for (Engine *p : c.peers) header.push_back(p->Name());
  header.push_back("ours / fastest peer");
  Table t("Whole processes: sqlite3 LIBRARY '.load EXT' \"SELECT count(*) ... REGEXP ...\"",
          header);
  std::vector<Engine *> engines = {&c.ours};
  for (Engine *p : c.peers)
    if (p->Loaded()) engines.push_back(p);
  auto load = [&](const Engine *e) {
    return e == &c.ours ? c.opt.ext : c.opt.peers[static_cast<size_t>(
                                                     std::find(c.peers.begin(), c.peers.end(), e) -
                                                     c.peers.begin())].second;
  };
  for (const Pattern &p : RegexpPatterns()) {
    for (bool ci : {true, false}) {
      std::vector<ShellRun> runs;
      for (const Engine *e : engines)
        runs.push_back({{db_path, ".load " + load(e),
                         "SELECT count(*) FROM tracks WHERE title REGEXP " +
                             Quote(ShellPattern(*e, p.body, ci))}});
      const bool with_floor = p.floor_what != nullptr && ci && p.body == "^love";
      if (with_floor) runs.push_back({{db_path, p.floor_sql}});
      std::vector<ProcessMeasure> m = MeasureProcesses(c.opt.timer, c.opt.shell, runs, c.opt.reps);
      auto cell = [](const ProcessMeasure &pm) {
        return pm.Ok() ? Ms(Measure{pm.ms, 0, ""}) : "failed";
      };
      const std::string label = std::string(p.what) + (ci ? ", case-insensitive" : "");
      std::vector<std::string> row = {label, m[0].Ok() ? m[0].output : "n/a", cell(m[0])};
      double fastest = -1;
      size_t next = 1;
      for (Engine *peer : c.peers) {
        if (!peer->Loaded()) {
          row.push_back("not loaded");
          continue;
        }
        const ProcessMeasure &pm = m[next++];
        row.push_back(cell(pm) + (pm.Ok() && pm.output != m[0].output ? " *" : ""));
        if (pm.Ok() && pm.output == m[0].output && (fastest < 0 || pm.ms < fastest))
          fastest = pm.ms;
      }
      const double ratio = fastest > 0 && m[0].Ok() ? m[0].ms / fastest : -1;
      row.push_back(Ratio(ratio));
      t.Row(row);
      c.goals.push_back({"whole process / fastest peer: " + label, ratio, 1.0});
      if (with_floor) {
        const ProcessMeasure &f = m.back();
        t.Row({"  LIKE 'love%' (no extension)", f.Ok() ? f.output : "n/a", cell(f)});
        t.Note("ours '/^love/i' / LIKE 'love%', whole processes: " +
               Ratio(f.Ok() && m[0].Ok() ? m[0].ms / f.ms : -1));
      }
    }
  }
  t.Note("Each cell: the median wall time of " + std::to_string(c.opt.reps) +
         " processes, from fork to exit, round-robin. * answered another count.");
  t.Print();
}

// What a host that keeps no connection open pays: 1,000 cycles of open,
// load, one REGEXP query, close, each extension in a fresh child process.
// The resident set is read after the first cycle and after the last, so
// the growth is what the cycles leave behind, not the first load's cost.
void CycleTable(const std::vector<std::pair<std::string, std::string>> &exts) {
  constexpr int kCycles = 1000;
  Table t("Loading and closing " + std::to_string(kCycles) +
              " times in one process: open :memory:, load, a REGEXP query, close",
          {"extension", "per cycle", "RSS growth over the cycles"});
  for (const auto &[name, path] : exts) {
    if (path.empty()) continue;
    // Ours takes the pattern between slashes.
    const char *sql = name == "ours" ? "SELECT 'xab' REGEXP '/a(b|c)/'" : "SELECT 'xab' REGEXP 'a(b|c)'";
    int fds[2];
    if (pipe(fds) != 0) continue;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      auto resident_kib = [] {
        long size = 0, resident = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
          std::fclose(f);
        }
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
      };
      auto cycle = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
        sqlite3_load_extension(db, path.c_str(), nullptr, nullptr);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
      };
      cycle();
      const long before = resident_kib();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 1; i < kCycles; ++i) cycle();
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
          (kCycles - 1);
      char report[64];
      const int n = std::snprintf(report, sizeof report, "%f %ld", us, resident_kib() - before);
      (void)!write(fds[1], report, static_cast<size_t>(n));
      _exit(0);
    }
    close(fds[1]);
    char report[64] = {};
    ssize_t got = pid > 0 ? read(fds[0], report, sizeof report - 1) : -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    double us = 0;
    long grown_kib = 0;
    if (got <= 0 || std::sscanf(report, "%lf %ld", &us, &grown_kib) != 2) {
      t.Row({name, "failed", ""});
      continue;
    }
    char per[32], grown[32];
    std::snprintf(per, sizeof per, "%.1f us", us);
    std::snprintf(grown, sizeof grown, "%.2f MiB", static_cast<double>(grown_kib) / 1024);
    t.Row({name, per, grown});
  }
  t.Note("Each extension in its own child process; the growth is read after the first cycle and "
         "after the last.");
  t.Print();
}

// The module file behind a .load path (SQLite adds ".so" when the path has
// none), its size as installed and with every symbol not needed to load it
// stripped; 0 when there is no file or strip fails.
std::pair<uintmax_t, uintmax_t> ModuleSizes(const std::string &load_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file = load_path;
  if (!fs::is_regular_file(file, ec)) file += ".so";
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return {0, 0};
  const fs::path stripped = fs::temp_directory_path(ec) / ("compare-stripped-" + std::to_string(getpid()));
  const std::string command = "strip --strip-unneeded -o '" + stripped.string() + "' '" + file.string() + "' 2>/dev/null";
  uintmax_t stripped_size = 0;
  if (std::system(command.c_str()) == 0) stripped_size = fs::file_size(stripped, ec);
  fs::remove(stripped, ec);
  return {size, ec ? 0 : stripped_size};
}

void LoadArea(Context &c) {
  Table t("Loading: sqlite3 :memory: '.load EXT' 'SELECT 1', whole processes",
          {"extension", "wall", "peak RSS", "wall over no load", "RSS over no load", "file",
           "stripped"});
  std::vector<std::pair<std::string, std::string>> exts = {{"(none)", ""}, {"ours", c.opt.ext}};
  // The self-contained module the packages ship (scripts/build-module),
  // when it is built beside the extension: RE2, libmigemo and the C++
  // runtime inside it. The goals are its.
  {
    std::error_code ec;
    const std::filesystem::path shipped =
        std::filesystem::path(c.opt.ext).parent_path() / "module/linux-x64/vornahelper.so";
    if (std::filesystem::is_regular_file(shipped, ec)) exts.emplace_back("ours, shipped", shipped.string());
  }
  const size_t ours_for_goals = exts.size() - 1;
  for (size_t i = 0; i < c.peers.size(); ++i)
    if (c.peers[i]->Loaded()) exts.emplace_back(c.peers[i]->Name(), c.opt.peers[i].second);
  std::vector<ShellRun> runs;
  for (const auto &[name, path] : exts) {
    if (path.empty()) runs.push_back({{":memory:", "SELECT 1"}});
    else runs.push_back({{":memory:", ".load " + path, "SELECT 1"}});
  }
  const int reps = std::max(15, c.opt.reps * 3);
  std::vector<ProcessMeasure> m = MeasureProcesses(c.opt.timer, c.opt.shell, runs, reps);
  auto mib = [](double kib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024);
    return std::string(buf);
  };
  auto ms = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f ms", v);
    return std::string(buf);
  };
  for (size_t i = 0; i < exts.size(); ++i) {
    if (!m[i].Ok()) {
      t.Row({exts[i].first, "failed: " + m[i].error});
      continue;
    }
    const auto [size, stripped] = i == 0 ? std::pair<uintmax_t, uintmax_t>{0, 0}
                                         : ModuleSizes(exts[i].second);
    auto kib = [](uintmax_t bytes) {
      if (bytes == 0) return std::string();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%ju KiB", (bytes + 1023) / 1024);
      return std::string(buf);
    };
    t.Row({exts[i].first, Ms(Measure{m[i].ms, 0, ""}), mib(static_cast<double>(m[i].max_rss_kib)),
           i == 0 ? "" : ms(m[i].ms - m[0].ms),
           i == 0 ? "" : mib(static_cast<double>(m[i].max_rss_kib - m[0].max_rss_kib)), kib(size),
           kib(stripped)});
  }
  // The goals compare against pcre, the lightest peer a user would load.
  const size_t o = ours_for_goals;
  for (size_t i = o + 1; i < exts.size(); ++i) {
    if (exts[i].first != "pcre" || !m[o].Ok() || !m[i].Ok()) continue;
    c.goals.push_back({"load: ms of wall over pcre's (target in ms)",
                       std::max(0.01, m[o].ms - m[i].ms), 5.0});
    c.goals.push_back({"load: MiB of peak RSS over pcre's (target in MiB)",
                       std::max(0.01, static_cast<double>(m[o].max_rss_kib - m[i].max_rss_kib) / 1024),
                       2.0});
  }
  t.Note("Medians of " + std::to_string(reps) + " processes each; the migemo dictionary is read "
         "on the first migemo call that needs it, not at load.");
  t.Print();

  // In one process: what each further connection pays to load the extension.
  Table per("Loading per connection, in this process: open :memory:, load, SELECT 1, close",
            {"extension", "per connection"});
  for (const auto &[name, path] : exts) {
    const int n = 200;
    std::vector<double> batches;
    for (int r = 0; r < 5; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        sqlite3 *db = nullptr;
        sqlite3_open(":memory:", &db);
        if (!path.empty()) {
          sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
          sqlite3_load_extension(db, path.c_str(), nullptr, nullptr);
        }
        sqlite3_exec(db, "SELECT 1", nullptr, nullptr, nullptr);
        sqlite3_close(db);
      }
      batches.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
          n);
    }
    std::sort(batches.begin(), batches.end());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f us", batches[2]);
    per.Row({name, buf});
  }
  per.Print();
  CycleTable(exts);
}

void ScalingArea(Context &c, const std::string &db_path) {
  const long cores = UsableCores();
  std::vector<std::string> header = {"pattern", "threads", "rows matched", "ours: all finish one",
                                     "ours: of linear"};
  std::vector<std::pair<std::string, std::string>> peers;  // name, path
  for (size_t i = 0; i < c.peers.size(); ++i)
    if (c.peers[i]->Loaded()) {
      peers.emplace_back(c.peers[i]->Name(), c.opt.peers[i].second);
      header.push_back(c.peers[i]->Name() + ": of linear");
    }
  Table t("Threads: each its own connection, SELECT count(*) FROM tracks WHERE title REGEXP <p>",
          header);
  const char *sql = "SELECT count(*) FROM tracks WHERE title REGEXP ?1";
  auto fraction = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return v > 0 ? std::string(buf) : std::string("n/a");
  };
  for (const char *body : {"^love", "[0-9]{4}"}) {
    const std::string ours_pattern = std::string("/") + body + "/i";
    const std::string peer_pattern = std::string("(?i)") + body;
    double one = -1;
    std::vector<double> peer_one(peers.size(), -1);
    for (int threads : {1, 2, 4, 8}) {
      ScalingMeasure m = MeasureThreads(db_path, c.opt.ext, sql, ours_pattern, threads, c.opt.reps);
      if (!m.Ok()) {
        t.Row({ours_pattern, std::to_string(threads), "failed: " + m.error});
        continue;
      }
      if (threads == 1) one = m.ms;
      std::vector<std::string> row = {ours_pattern, std::to_string(threads),
                                      m.answer < 0 ? "threads disagree" : Count(m.answer),
                                      Ms(Measure{m.ms, 0, ""}), fraction(one > 0 ? one / m.ms : -1)};
      for (size_t i = 0; i < peers.size(); ++i) {
        ScalingMeasure pm =
            MeasureThreads(db_path, peers[i].second, sql, peer_pattern, threads, c.opt.reps);
        if (threads == 1 && pm.Ok()) peer_one[i] = pm.ms;
        row.push_back(pm.Ok() ? fraction(peer_one[i] > 0 ? peer_one[i] / pm.ms : -1) : "failed");
      }
      t.Row(row);
      if (threads == 4 && cores >= 4)
        c.goals.push_back({"4 threads / 1 thread, wall: " + ours_pattern, one > 0 ? m.ms / one : -1,
                           1.25});
    }
  }
  t.Note("Every thread runs the whole count at once; \"of linear\" is one thread's time over "
         "the round's, 1.00 when threads cost each other nothing. The peers' columns show what "
         "the machine itself allows (they share nothing between connections). Machine: " +
         std::to_string(cores) + " cores." +
         (cores < 4 ? " (Too few cores for the 4-thread goal.)" : ""));
  t.Print();
}

}  // namespace

int main(int argc, char **argv) {
  const Options opt = Parse(argc, argv);
  const auto t0 = std::chrono::steady_clock::now();

  sqlite3 *source = nullptr;
  sqlite3_open(":memory:", &source);
  std::string mix;
  {
    const std::vector<LibraryRow> rows = GenerateLibrary(static_cast<size_t>(opt.rows));
    mix = DescribeMix(rows);
    LoadLibrary(source, rows);
  }
  // The whole-process and thread areas read the library from a file.
  std::string db_path = opt.save_db;
  if (db_path.empty()) {
    char tmpl[] = "/tmp/vorna-compare-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    db_path = tmpl;
  }
  {
    std::remove(db_path.c_str());
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(source, "VACUUM INTO ?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, db_path.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE)
      std::fprintf(stderr, "compare_run: cannot save %s: %s\n", db_path.c_str(),
                   sqlite3_errmsg(source));
    sqlite3_finalize(s);
  }

  Engine ours("ours", source, opt.ext, "");
  if (!ours.Loaded()) {
    std::fprintf(stderr, "compare_run: %s\n", ours.Note().c_str());
    return 2;
  }
  const bool icu_ready = RegisterHarnessFunctions(ours.Db());
  std::vector<std::unique_ptr<Engine>> peers;
  for (const auto &[name, path] : opt.peers) {
    const bool missing = !path.empty() && path[0] == '!';
    peers.push_back(
        std::make_unique<Engine>(name, source, missing ? "" : path, missing ? path.substr(1) : ""));
  }
  sqlite3_close(source);

  std::printf("Side by side on %s rows (seed %llu), median of %d run(s) each, one thread.\n",
              Count(opt.rows).c_str(), static_cast<unsigned long long>(kDefaultSeed), opt.reps);
  std::printf("Titles holding: %s.\n", mix.c_str());
  const long online = sysconf(_SC_NPROCESSORS_ONLN), usable = UsableCores();
  std::printf("Machine: %ld cores usable%s, %s. SQLite %s.\n", usable,
              usable == online ? "" : (" of " + std::to_string(online)).c_str(),
              CpuModel().c_str(), sqlite3_libversion());
  for (const auto &p : peers) {
    std::string v = p->Loaded() ? Scalar(p->Db(), "SELECT regex_version()") : "";
    std::printf("Peer %s: %s%s\n", p->Name().c_str(), p->Loaded() ? "loaded" : p->Note().c_str(),
                v.empty() ? "" : (" (" + v + ")").c_str());
  }

  Context c{opt, ours, {}, {}};
  for (const auto &p : peers) c.peers.push_back(p.get());
  RegexpArea(c);
  FoldingArea(c, icu_ready);
  CounterArea(c);
  MigemoArea(c);
  GainArea(c);
  ProcessArea(c, db_path);
  LoadArea(c);
  ScalingArea(c, db_path);
  PrintGoals(c.goals);
  if (opt.save_db.empty()) std::remove(db_path.c_str());
  std::printf("\nWhole run: %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
