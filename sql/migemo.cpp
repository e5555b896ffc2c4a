#include "sql/migemo.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/marshal.h"
#include "host/vorna_helper.h"
#include "sql/pattern_cache.h"
#include "sql/sql_args.h"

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

const RE2 *CompileGenerated(std::string_view query) {
  const VornaHelper::MigemoGenerator &generator = VornaHelper::migemo_generator;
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

    migemo_cache.FlushIfFull();
    const RE2 *re = migemo_cache.Find(query.text);
    if (re == nullptr) re = CompileGenerated(query.text);
    if (re == nullptr) return sqlite3_result_int(ctx, 0);
    bool found = RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
    sqlite3_result_int(ctx, found ? 1 : 0);
  });
}

}  // namespace Tormel::Vorna::Core
