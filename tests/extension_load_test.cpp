// The loadable extension's life in a host that opens and closes
// connections: once loaded it stays, so cycles of open, load, query, close
// neither grow memory nor read the dictionary again; and a load is all or
// nothing, also when SQLite's memory runs out inside it.
//
// Each case runs in a forked child: the first needs a process where the
// extension was never loaded, the second installs its own SQLite
// allocator, which SQLite takes only before it is initialised.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sqlite_fixture.h"

namespace vorna_test {
namespace {

template <class Body>
int InChild(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Small() {
  const char *v = std::getenv("VORNA_TEST_SMALL");
  return v != nullptr && *v != 0 && *v != '0';
}

// The process's resident set, in bytes.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Bytes this process has read from files so far.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// One cycle of a host that keeps no connection open: open, load, a query
// of each kind, close. The migemo query changes from cycle to cycle and
// its text never holds it literally, so the generator is asked again
// whenever the cache has flushed.
#ifdef VORNA_TEST_SANITIZED
constexpr int kCycles = 5000;
#else
constexpr int kCycles = 30000;
#endif

bool Cycle(int i) {
  static const char *const kWords[] = {"kaze", "sakura", "yama", "kawa", "umi",  "sora", "hana",
                                       "tori", "tsuki", "hoshi", "ame", "yuki", "mori", "hi",
                                       "mizu", "tsuchi", "ishi", "ki",  "kumo", "nami"};
  sqlite3 *db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return false;
  bool ok = sqlite3_enable_load_extension(db, 1) == SQLITE_OK &&
            sqlite3_load_extension(db, VORNA_EXTENSION_PATH, nullptr, nullptr) == SQLITE_OK;
  const std::string migemo =
      std::string("SELECT migemo('") + kWords[i % 20] + "', 'x') + 1";  // 1 or 2
  ok = ok && QueryInt(db, "SELECT length(LCMapUpper('a'))") == 1 &&
       QueryInt(db, "SELECT regexp('/^a(b|c)/', 'ab')") == 1 && QueryInt(db, migemo).has_value();
  sqlite3_close(db);
  return ok;
}

TEST(ExtensionLoad, CyclesOfOpenLoadQueryCloseKeepMemoryAndReadTheDictionaryOnce) {
  // 30,000 cycles take about 8 s in a plain build, enough for a leak of a
  // few dozen bytes a cycle to pass the megabyte; the sanitizer builds
  // run 5,000 and valgrind 300 of the same cycle, without the memory
  // verdict (their allocators hold freed memory back on purpose), but
  // still with the dictionary's.
  const int cycles = Small() ? 300 : kCycles;
  const int warm = Small() ? 100 : 1000;
  int status = InChild([&] {
    if (!Cycle(0)) return 2;
    const long long read_after_first = BytesRead();
    for (int i = 1; i < warm; ++i)
      if (!Cycle(i)) return 3;
    const long long resident_warm = ResidentBytes();
    for (int i = warm; i < cycles; ++i)
      if (!Cycle(i)) return 4;
    const long long grown = ResidentBytes() - resident_warm;
    const long long read = BytesRead() - read_after_first;
    std::printf("%d cycles: resident set grew %lld bytes after the first %d; %lld bytes read "
                "after the first\n",
                cycles, grown, warm, read);
    std::fflush(stdout);
    // The dictionary alone is megabytes; a cycle reads no file.
    if (read > (1 << 20)) return 5;
#ifndef VORNA_TEST_SANITIZED
    if (!Small() && grown > (1 << 20)) return 6;
#endif
    return 0;
  });
  EXPECT_EQ(status, 0) << "2-4: a cycle failed; 5: a file was read again; 6: memory grew";
}

// SQLite's allocator, made to fail its Nth call after Arm(n).
namespace failing {
sqlite3_mem_methods system;
long long remaining = -1;  // -1: disarmed
bool failed = false;

void *Malloc(int n) {
  if (remaining >= 0 && remaining-- == 0) {
    failed = true;
    return nullptr;
  }
  return system.xMalloc(n);
}
void *Realloc(void *p, int n) {
  if (remaining >= 0 && remaining-- == 0) {
    failed = true;
    return nullptr;
  }
  return system.xRealloc(p, n);
}

bool Install() {
  if (sqlite3_shutdown() != SQLITE_OK) return false;
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &system) != SQLITE_OK) return false;
  sqlite3_mem_methods methods = system;
  methods.xMalloc = Malloc;
  methods.xRealloc = Realloc;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK &&
         sqlite3_initialize() == SQLITE_OK;
}
}  // namespace failing

// How many of the extension's functions `db` knows.
int FunctionsPresent(sqlite3 *db) {
  int present = 0;
  for (const char *sql : {"SELECT current_timestamp64()", "SELECT regexp('/a/', 'a')",
                          "SELECT migemo('a', 'a')", "SELECT LCMapUpper('a')",
                          "SELECT __x_vorna_count_continuous('a')"}) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) ++present;
    sqlite3_finalize(stmt);
  }
  return present;
}

TEST(ExtensionLoad, ALoadThatRunsOutOfMemoryFailsWholeAndSaysSo) {
  // Allocation N of the load fails, for every N until a load meets no
  // failure. Exit codes: 0 loaded whole, 1 failed cleanly, 10 done (the
  // Nth allocation was never reached).
  int failed_loads = 0;
  int n = 0;
  for (; n < 10000; ++n) {
    int status = InChild([n] {
      if (!failing::Install()) return 2;
      sqlite3 *db = nullptr;
      if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 3;
      sqlite3_enable_load_extension(db, 1);
      char *err = nullptr;
      failing::remaining = n;
      int rc = sqlite3_load_extension(db, VORNA_EXTENSION_PATH, nullptr, &err);
      failing::remaining = -1;
      const int present = FunctionsPresent(db);
      if (rc == SQLITE_OK) {
        if (present != 5) return 4;  // a load that succeeded with a function missing
        return failing::failed ? 0 : 10;
      }
      if (!failing::failed) return 5;  // failed with nothing failing
      if (present != 0) return 6;      // half a load left behind
      // The message may itself be lost to the failing allocator; when it
      // is there, it says why.
      if (err != nullptr && std::string(err).find("out of memory") == std::string::npos) return 7;
      sqlite3_free(err);
      // With memory back, the same connection loads whole.
      if (sqlite3_load_extension(db, VORNA_EXTENSION_PATH, nullptr, nullptr) != SQLITE_OK ||
          FunctionsPresent(db) != 5)
        return 8;
      sqlite3_close(db);
      return 1;
    });
    if (status == 10) break;
    ASSERT_TRUE(status == 0 || status == 1) << "allocation " << n << ": exit " << status;
    failed_loads += status;
  }
  EXPECT_GT(failed_loads, 0) << "the load made no allocation of SQLite's";
  std::printf("failing allocation 1..%d of the load: %d loads failed whole, %d succeeded\n", n,
              failed_loads, n - failed_loads);
}

}  // namespace
}  // namespace vorna_test
