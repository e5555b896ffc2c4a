/*
 * Copies a source database into a private in-memory connection, loads one extension there, and
 * times queries on such connections against one another. MeasureSideBySide prepares and binds
 * every statement once, then runs them in turn, round after round; an error text in a query's
 * result takes it out of the later rounds. A Query carries just the raw connection pointer, so its
 * Engine has to outlive the measuring.
 */
#include "engine.h"

#include <algorithm>
#include <chrono>

namespace vorna_compare {

Engine::Engine(std::string name, sqlite3 *source, const std::string &path, const std::string &note)
    : name_(std::move(name)) {
  if (path.empty()) {
    // The note must not end up empty here, because Loaded() takes an empty note as success.
    note_ = note.empty() ? "not installed" : note;
    installed_ = false;
    return;
  }
  sqlite3_open(":memory:", &db_);
  sqlite3_backup *copy = sqlite3_backup_init(db_, "main", source, "main");
  if (copy != nullptr) {
    sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
  }
  // This switch opens the C call below without also enabling the SQL function load_extension().
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char *err = nullptr;
  if (sqlite3_load_extension(db_, path.c_str(), nullptr, &err) != SQLITE_OK) {
    note_ = "cannot load " + path + ": " + (err ? err : "unknown error");
    sqlite3_free(err);
  }
}

Engine::~Engine() { sqlite3_close(db_); }

namespace {

struct Prepared {
  sqlite3_stmt *stmt = nullptr;
  std::string error;
};

Prepared Prepare(const Query &q) {
  Prepared p;
  if (q.db == nullptr) {
    p.error = "no connection";
    return p;
  }
  if (sqlite3_prepare_v2(q.db, q.sql.c_str(), -1, &p.stmt, nullptr) != SQLITE_OK) {
    p.error = sqlite3_errmsg(q.db);
    return p;
  }
  // SQLite numbers parameters from 1. SQLITE_STATIC keeps pointers into `binds`, so the queries
  // must stay unchanged until finalize; bindings survive sqlite3_reset, so binding once serves all
  // runs.
  for (size_t i = 0; i < q.binds.size(); ++i)
    sqlite3_bind_text(p.stmt, static_cast<int>(i + 1), q.binds[i].data(),
                      static_cast<int>(q.binds[i].size()), SQLITE_STATIC);
  return p;
}

// One run: steps to the end. Answers false (with the message) on an error.
bool RunOnce(const Query &q, sqlite3_stmt *stmt, bool count_rows, double &ms, long long &answer,
             std::string &error) {
  if (q.before) q.before();
  long long rows = 0, first = 0;
  auto start = std::chrono::steady_clock::now();
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (rows++ == 0) first = sqlite3_column_int64(stmt, 0);
  }
  auto stop = std::chrono::steady_clock::now();
  // Rewinds the statement for the next round, outside the timed span. After a failed step, reset
  // reports that same error again, so sqlite3_errmsg below still describes it.
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    error = sqlite3_errmsg(q.db);
    return false;
  }
  ms = std::chrono::duration<double, std::milli>(stop - start).count();
  answer = count_rows ? rows : first;
  return true;
}

}  // namespace

std::vector<Measure> MeasureSideBySide(const std::vector<Query> &queries, int reps,
                                       bool count_rows) {
  std::vector<Measure> out(queries.size());
  std::vector<Prepared> prepared;
  prepared.reserve(queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    prepared.push_back(Prepare(queries[i]));
    out[i].error = prepared[i].error;
  }
  std::vector<std::vector<double>> times(queries.size());
  for (int r = 0; r < reps; ++r) {
    for (size_t i = 0; i < queries.size(); ++i) {
      if (!out[i].Ok()) continue;
      double ms = 0;
      if (RunOnce(queries[i], prepared[i].stmt, count_rows, ms, out[i].answer, out[i].error))
        times[i].push_back(ms);
    }
  }
  for (size_t i = 0; i < queries.size(); ++i) {
    sqlite3_finalize(prepared[i].stmt);
    if (!out[i].Ok() || times[i].empty()) continue;
    std::vector<double> &t = times[i];
    std::sort(t.begin(), t.end());
    // An even count averages the middle two: 3, 5, 8, 9 gives 6.5, while 3, 5, 9 gives 5.
    out[i].ms = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  }
  return out;
}

}  // namespace vorna_compare
