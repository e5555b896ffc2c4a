// One SQLite connection holding the generated library, with one engine
// loaded into it as a real loadable extension, and the timing of a query
// on it.
//
// Every engine gets its own in-memory connection because the peers and our
// extension all register a function named regexp; the connections are
// copies of one database made by the same libsqlite3 in this process, so
// the rows, the pages and the SQLite build are the same for every column.
#ifndef VORNA_BENCH_COMPARE_ENGINE_H_
#define VORNA_BENCH_COMPARE_ENGINE_H_

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace vorna_compare {

class Engine {
 public:
  // Copies `source` into a fresh in-memory connection and loads the
  // extension at `path` (entry point found from the file name). When the
  // path is empty or the load fails, `Loaded()` is false and `Note()` says
  // why; `note` names the reason given by the caller (say, "npm install
  // failed") when there is no path.
  Engine(std::string name, sqlite3 *source, const std::string &path, const std::string &note);
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  const std::string &Name() const { return name_; }
  bool Loaded() const { return note_.empty(); }
  // False when there was nothing to load (as opposed to a failed load).
  bool Installed() const { return installed_; }
  const std::string &Note() const { return note_; }
  sqlite3 *Db() const { return db_; }

 private:
  std::string name_;
  std::string note_;
  bool installed_ = true;
  sqlite3 *db_ = nullptr;
};

// A statement to time: `sql` with text parameters ?1, ?2... bound from
// `binds`, stepped to its end. `before`, when set, runs untimed before each
// run (the repeat counter's reset).
struct Query {
  sqlite3 *db = nullptr;
  std::string sql;
  std::vector<std::string> binds;
  std::function<void()> before;
};

// One measured cell: the median of the runs in milliseconds, and what the
// statement answered (column 0 of its first row, or the number of rows it
// stepped when `count_rows`). `error` is set when it could not run.
struct Measure {
  double ms = 0;
  long long answer = 0;
  std::string error;
  bool Ok() const { return error.empty(); }
};

// Runs every query `reps` times, round-robin (one run of each in turn), so
// that drift of the machine's speed falls on all of them alike, and
// answers their medians in order.
std::vector<Measure> MeasureSideBySide(const std::vector<Query> &queries, int reps,
                                       bool count_rows = false);

}  // namespace vorna_compare

#endif  // VORNA_BENCH_COMPARE_ENGINE_H_
