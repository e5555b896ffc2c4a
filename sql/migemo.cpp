#include "sql/migemo.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/marshal.h"
#include "host/generator_mutex.h"
#include "host/vorna_helper.h"
#include "sql/pattern_cache.h"
#include "sql/sql_args.h"
#include "sql/statement_pattern.h"

namespace Tormel::Vorna::Core {

namespace {

// The generator's text, owned from its return until this goes out of
// scope: released exactly once, also when compiling or caching throws.
class GeneratedText {
 public:
  explicit GeneratedText(Runtime::IntPtr p) : p_(p) {}
  ~GeneratedText() { Runtime::Marshal::FreeHGlobal(p_); }
  GeneratedText(const GeneratedText &) = delete;
  GeneratedText &operator=(const GeneratedText &) = delete;

  bool IsZero() const { return p_.IsZero(); }
  std::string_view View() const { return static_cast<const char *>(p_.ToPointer()); }

 private:
  Runtime::IntPtr p_;
};

// Plain substring search, as strstr answers it on the 0-terminated texts.
bool ContainsLiterally(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  if (text.size() < query.size()) return false;  // also keeps a NULL text's nullptr out
  return memmem(text.data(), text.size(), query.data(), query.size()) != nullptr;
}

// Asks the generator for the query's expression and caches it compiled;
// null when there is no generator or it gives no expression. Generator
// calls are serialised process-wide (a dictionary generator is not safe to
// call from two threads), and a query another thread generated while this
// one waited is taken from the cache instead of generated again.
std::shared_ptr<const RE2> CompileGenerated(std::string_view query) {
  std::lock_guard<std::recursive_mutex> serialised(GeneratorMutex());
  if (std::shared_ptr<const RE2> cached = migemo_cache.Find(query)) return cached;
  // A copy, so that a generator which registers another one while it runs
  // does not destroy itself.
  const VornaHelper::MigemoGenerator generator = VornaHelper::migemo_generator;
  if (!generator) return nullptr;
  // SQLite's own text of the argument: its bytes are followed by a 0.
  GeneratedText expression(
      generator.Invoke(Runtime::IntPtr(query.data()), static_cast<int32_t>(query.size())));
  if (expression.IsZero()) return nullptr;

  RE2::Options options;  // RE2's defaults: UTF-8, Perl syntax, 8 MiB, errors logged
  options.set_case_sensitive(false);
  return migemo_cache.Insert(query, CompilePattern(expression.View(), options));
}

}  // namespace

void migemo(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  AtSqlBoundary(ctx, [&] {
    if (argc != 2) return sqlite3_result_int(ctx, 0);
    Utf8Arg query = ReadUtf8(argv[0]);
    if (query.null) return sqlite3_result_int(ctx, 0);
    std::string_view text = ReadUtf8(argv[1]).text;
    if (ContainsLiterally(text, query.text)) return sqlite3_result_int(ctx, 1);

    // Every row after a statement's first: no lookup, no lock.
    const RE2 *re = HeldPattern<RE2>(ctx, 0);
    std::shared_ptr<const RE2> found;
    if (re == nullptr) {
      found = migemo_cache.FlushAndFind(query.text);
      if (!found) found = CompileGenerated(query.text);
      if (!found) return sqlite3_result_int(ctx, 0);
      HoldPattern(ctx, 0, found);
      re = found.get();
    }
    bool matched = RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
    sqlite3_result_int(ctx, matched ? 1 : 0);
  });
}

}  // namespace Tormel::Vorna::Core
