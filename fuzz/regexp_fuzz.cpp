// regexp(pattern, text) through a real connection, against a model: the
// slash-form rules restated here, plus RE2 called directly.
//
// Input: two argument kinds, a wrapping choice (as is, '/body/' or
// '/body/i', so most inputs reach the engine), the pattern bytes, and the
// rest as the text. Both the function form and the REGEXP operator are used.
#include <re2/re2.h>

#include <optional>

#include "fuzz_support.h"

namespace vorna_fuzz {
namespace {

struct Form {
  std::string body;
  bool case_sensitive;
};

// A key is a pattern only as '/body/' or '/body/i'; a trailing slash is
// looked for before a trailing "/i".
std::optional<Form> ModelForm(std::string_view key) {
  if (!key.starts_with('/')) return std::nullopt;
  std::string_view rest = key.substr(1);
  if (rest.ends_with('/')) return Form{std::string(rest.substr(0, rest.size() - 1)), true};
  if (rest.ends_with("/i")) return Form{std::string(rest.substr(0, rest.size() - 2)), false};
  return std::nullopt;
}

int Model(const Utf8View &pattern, const Utf8View &text) {
  if (pattern.null) return 0;
  std::optional<Form> form = ModelForm(pattern.text);
  if (!form) return 0;
  RE2::Options options;
  options.set_case_sensitive(form->case_sensitive);
  options.set_log_errors(false);
  RE2 re("(?m)" + form->body, options);
  return re.ok() && RE2::PartialMatch(text.text, re) ? 1 : 0;
}

}  // namespace
}  // namespace vorna_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorna_fuzz;
  static sqlite3_stmt *call = Prepare("SELECT regexp(?1, ?2)");
  static sqlite3_stmt *op = Prepare("SELECT ?2 REGEXP ?1");

  FuzzedDataProvider in(data, size);
  Value pattern, text;
  pattern.kind = ConsumeKind(in);
  text.kind = ConsumeKind(in);
  int wrap = in.ConsumeIntegralInRange<int>(0, 2);
  bool use_operator = in.ConsumeBool();
  pattern.integer = in.ConsumeIntegral<int64_t>();
  text.integer = in.ConsumeIntegral<int64_t>();
  pattern.bytes = in.ConsumeRandomLengthString(256);
  if (wrap == 1) pattern.bytes = "/" + pattern.bytes + "/";
  if (wrap == 2) pattern.bytes = "/" + pattern.bytes + "/i";
  text.bytes = in.ConsumeRemainingBytesAsString();

  sqlite3_stmt *stmt = use_operator ? op : call;
  Bind(stmt, 1, pattern);
  Bind(stmt, 2, text);
  long long got = StepInt(stmt, "regexp");
  int want = Model(AsUtf8(pattern), AsUtf8(text));
  FUZZ_CHECK(got == want, "pattern " + Hex(pattern.bytes) + " text " + Hex(text.bytes) +
                              " got " + std::to_string(got));
  return 0;
}
