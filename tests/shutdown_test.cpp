// Shutdown: the pattern caches are released when the process exits, the
// migemo cache before the regexp cache (the reverse of their construction),
// and the loadable extension's at exit too: it stays loaded after its last
// connection closes.
//
// Each case runs in a forked child that then exits for real, so the
// static destructors run as they would in a host. The child's exit status
// carries its verdict: under ASan, LeakSanitizer's check at exit turns a
// cache left unreleased or a use after free into a non-zero status, and
// under valgrind memcheck the child is checked like the parent.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/marshal.h"
#include "sql/pattern_cache.h"
#include "sql/regexp.h"
#include "sqlite_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's tracking of dynamic TLS (its __tls_get_addr hook) reads
// a bogus entry of glibc 2.36's thread vector once a module with TLS is
// dlopen'ed, and its leak check then dies at exit ("Tracer caught signal
// 11") before reporting anything. Without the hook the leak check still
// scans every thread's stack and static TLS.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VORNA_TEST_FREE_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNA_TEST_FREE_HOOKS 1
#endif
#endif

#ifdef VORNA_TEST_FREE_HOOKS
// The sanitizer allocator calls these on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));
#endif

namespace vorna_test {
namespace {

namespace Core = Tormel::Vorna::Core;

// Runs `body` in a child process, which returns from it into exit() (not
// _exit), so every static destructor and atexit handler runs. Returns the
// child's exit status, or -1 if it did not exit normally.
template <class Body>
int InChild(Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) std::exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ExtensionMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::string name = VORNA_EXTENSION_PATH;
  name = name.substr(name.rfind('/') + 1);
  while (std::getline(maps, line))
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
      return true;
  return false;
}

#ifdef VORNA_TEST_FREE_HOOKS
// The order in which the two watched patterns are released, written to a
// pipe as 'R' (the regexp cache's) and 'M' (the migemo cache's). Only
// async-signal-safe calls: this runs inside free().
const volatile void *watched_regexp = nullptr;
const volatile void *watched_migemo = nullptr;
int order_fd = -1;

void OnMalloc(const volatile void *, size_t) {}  // the install wants both hooks

void OnFree(const volatile void *p) {
  if (p == nullptr || order_fd < 0) return;
  if (p == watched_regexp) (void)!write(order_fd, "R", 1);
  if (p == watched_migemo) (void)!write(order_fd, "M", 1);
}
#endif

TEST(Shutdown, CachesAreReleasedAtExitMigemoCacheFirst) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int status = InChild([&] {
    close(fds[0]);
    sqlite3 *db = OpenMemory();
    VornaHelper::RegisterSQLiteUserFunctions(Runtime::IntPtr(db), [](Runtime::IntPtr, int32_t) {
      return Runtime::Marshal::StringToHGlobalUTF8("q");
    });
    Core::regex_cache.Clear();
    Core::migemo_cache.Clear();
    bool ok = QueryInt(db, "SELECT regexp('/^x(y|z)/', 'xz')") == 1 &&
              QueryInt(db, "SELECT migemo('Q!', 'q')") == 1;
    ok = ok && Core::regex_cache.size() == 1 && Core::migemo_cache.size() == 1;
    sqlite3_close(db);
#ifdef VORNA_TEST_FREE_HOOKS
    watched_regexp = Core::regex_cache.Find("/^x(y|z)/").get();
    watched_migemo = Core::migemo_cache.Find("Q!").get();
    order_fd = fds[1];
    if (__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) == 0) return 8;
#endif
    return ok ? 0 : 2;  // into exit(): the caches go with the statics
  });
  close(fds[1]);
  std::string order;
  char c;
  while (read(fds[0], &c, 1) == 1) order += c;
  close(fds[0]);
  EXPECT_EQ(status, 0) << "the child failed or reported an error at exit";
#ifdef VORNA_TEST_FREE_HOOKS
  EXPECT_EQ(order, "MR");
#endif
}

TEST(Shutdown, ExtensionStaysLoadedAfterItsLastConnectionAndReleasesItsCachesAtExit) {
  int status = InChild([] {
    sqlite3 *a = OpenMemory();
    sqlite3 *b = OpenMemory();
    for (sqlite3 *db : {a, b}) {
      sqlite3_enable_load_extension(db, 1);
      if (sqlite3_load_extension(db, VORNA_EXTENSION_PATH, nullptr, nullptr) != SQLITE_OK) return 2;
    }
    // Entries in the extension's own caches, from both connections, and a
    // broken one.
    for (sqlite3 *db : {a, b})
      for (const char *sql : {"SELECT regexp('/^a(b|c)/i', 'ABx')", "SELECT regexp('/(/', 'x')",
                              "SELECT migemo('Zz', 'zz')"})
        QueryInt(db, sql);
    if (!ExtensionMapped()) return 3;
    sqlite3_close(a);
    sqlite3_close(b);
    // SQLite let go of it with the last connection; it stays all the same.
    if (!ExtensionMapped()) return 4;
    // Loaded again, it goes on with the statics it has.
    sqlite3 *c = OpenMemory();
    sqlite3_enable_load_extension(c, 1);
    if (sqlite3_load_extension(c, VORNA_EXTENSION_PATH, nullptr, nullptr) != SQLITE_OK) return 5;
    if (QueryInt(c, "SELECT regexp('/^a(b|c)/i', 'ABx')") != 1) return 6;
    sqlite3_close(c);
    return 0;  // into exit(): the caches go with the module's statics
  });
  EXPECT_EQ(status, 0) << "2-6: the child's step that failed; other: a sanitizer report at exit";
}

TEST(Shutdown, ExitWithTheExtensionStillLoaded) {
  int status = InChild([] {
    sqlite3 *db = OpenMemory();
    sqlite3_enable_load_extension(db, 1);
    if (sqlite3_load_extension(db, VORNA_EXTENSION_PATH, nullptr, nullptr) != SQLITE_OK) return 2;
    QueryInt(db, "SELECT regexp('/^a(b|c)/', 'ab')");
    // Held where the leak check looks, whatever the optimiser keeps: an
    // open connection is what this host leaves, not what is tested.
    [[maybe_unused]] static sqlite3 *volatile left_open;
    left_open = db;
    return 0;  // the connection stays open: the module's statics go at exit
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vorna_test
