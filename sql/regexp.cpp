#include "sql/regexp.h"

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include "sql/pattern_cache.h"
#include "sql/sql_args.h"

namespace Tormel::Vorna::Core {

namespace {

struct SlashForm {
  std::string_view body;
  bool case_sensitive;
};

// '/body/' or '/body/i'. The trailing-slash test comes first, so '/a/i/' is
// the case-sensitive body 'a/i'.
std::optional<SlashForm> ParseSlashForm(std::string_view key) {
  if (key.empty() || key.front() != '/') return std::nullopt;
  if (key.size() >= 2 && key.back() == '/') return SlashForm{key.substr(1, key.size() - 2), true};
  if (key.size() >= 3 && key.back() == 'i' && key[key.size() - 2] == '/')
    return SlashForm{key.substr(1, key.size() - 3), false};
  return std::nullopt;
}

const RE2 *CompileSlashForm(std::string_view key) {
  std::optional<SlashForm> form = ParseSlashForm(key);
  if (!form) return nullptr;
  RE2::Options options;  // RE2's defaults: UTF-8, Perl syntax, 8 MiB, errors logged
  options.set_case_sensitive(form->case_sensitive);
  std::string text = "(?m)";
  text.append(form->body);
  return regex_cache.Insert(key, CompilePattern(text, options));
}

}  // namespace

void regex(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  AtSqlBoundary(ctx, [&] {
    if (argc != 2) return sqlite3_result_int(ctx, 0);
    Utf8Arg pattern = ReadUtf8(argv[0]);
    if (pattern.null) return sqlite3_result_int(ctx, 0);

    regex_cache.FlushIfFull();
    const RE2 *re = regex_cache.Find(pattern.text);
    if (re == nullptr && (re = CompileSlashForm(pattern.text)) == nullptr)
      return sqlite3_result_int(ctx, 0);

    std::string_view text = ReadUtf8(argv[1]).text;
    bool found = RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
    sqlite3_result_int(ctx, found ? 1 : 0);
  });
}

}  // namespace Tormel::Vorna::Core
