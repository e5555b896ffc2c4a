/*
 * Measures how long a group of threads takes to finish one query each, every thread on its own
 * SQLite connection. MeasureThreads opens all workers in sequence on the calling thread, then two
 * barriers frame each round: start releases everyone together, finish holds the lead thread until
 * the slowest is done. Both threads and reps must be at least 1.
 */
#include "scaling_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

namespace vorna_compare {

namespace {

// Owns its connection and statement. A copy would close both handles twice, so the vector of
// workers is built at full size and not grown.
struct Worker {
  sqlite3 *db = nullptr;
  sqlite3_stmt *stmt = nullptr;
  long long answer = 0;
  std::string error;

  void Open(const std::string &db_path, const std::string &ext, const std::string &sql,
            const std::string &pattern) {
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      error = "cannot open " + db_path;
      return;
    }
    // Pages come from the shared file mapping, not per-connection copies.
    sqlite3_exec(db, "PRAGMA mmap_size = 4294967296", nullptr, nullptr, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    char *err = nullptr;
    if (sqlite3_load_extension(db, ext.c_str(), nullptr, &err) != SQLITE_OK) {
      error = std::string("cannot load: ") + (err ? err : "?");
      sqlite3_free(err);
      return;
    }
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return;
    }
    // SQLITE_STATIC makes SQLite keep the pointer, not a copy; the caller's pattern outlives the
    // workers, which are destroyed before MeasureThreads returns.
    sqlite3_bind_text(stmt, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    Run();  // warms the page mapping and compiles the pattern
  }

  void Run() {
    // The first error sticks and later calls return at once, so a failed worker still reaches both
    // barriers and the other threads are not left waiting.
    if (!error.empty()) return;
    if (sqlite3_step(stmt) == SQLITE_ROW) answer = sqlite3_column_int64(stmt, 0);
    else error = sqlite3_errmsg(db);
    sqlite3_reset(stmt);
  }

  ~Worker() {
    // The statement goes first, since sqlite3_close refuses a connection with unfinalized
    // statements; both calls accept null after a partial Open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
};

}  // namespace

ScalingMeasure MeasureThreads(const std::string &db_path, const std::string &ext,
                              const std::string &sql, const std::string &pattern, int threads,
                              int reps) {
  ScalingMeasure out;
  std::vector<Worker> workers(static_cast<size_t>(threads));
  for (Worker &w : workers) {
    w.Open(db_path, ext, sql, pattern);
    if (!w.error.empty()) {
      out.error = w.error;
      return out;
    }
  }
  std::vector<double> rounds;
  // The lead thread is one of the workers: it starts the round and times it.
  std::barrier start(threads), finish(threads);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int r = 0; r < reps; ++r) {
        start.arrive_and_wait();
        workers[static_cast<size_t>(t)].Run();
        finish.arrive_and_wait();
      }
    });
  for (int r = 0; r < reps; ++r) {
    start.arrive_and_wait();
    const auto t0 = std::chrono::steady_clock::now();
    workers[0].Run();
    finish.arrive_and_wait();
    rounds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  for (std::thread &th : pool) th.join();
  for (const Worker &w : workers) {
    if (!w.error.empty()) out.error = w.error;
    // Here 0 means no disagreement seen yet. Answers 7, 7, 7 leave it at 0 and the line after the
    // loop stores 7; answers 7, 6 leave -1, which that line keeps.
    if (w.answer != workers[0].answer) out.answer = -1;
  }
  if (out.answer == 0) out.answer = workers[0].answer;
  std::sort(rounds.begin(), rounds.end());
  out.ms = rounds[rounds.size() / 2];
  return out;
}

}  // namespace vorna_compare
