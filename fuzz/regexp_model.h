// The slash-form rules of regexp(pattern, text), restated apart from the
// library, plus RE2 called directly: the model both regexp harnesses check
// against.
#ifndef VORNA_FUZZ_REGEXP_MODEL_H_
#define VORNA_FUZZ_REGEXP_MODEL_H_

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace vorna_fuzz {

struct Form {
  std::string body;
  bool case_sensitive;
};

// A key is a pattern only as '/body/' or '/body/i'; a trailing slash is
// looked for before a trailing "/i".
inline std::optional<Form> ModelForm(std::string_view key) {
  if (!key.starts_with('/')) return std::nullopt;
  std::string_view rest = key.substr(1);
  if (rest.ends_with('/')) return Form{std::string(rest.substr(0, rest.size() - 1)), true};
  if (rest.ends_with("/i")) return Form{std::string(rest.substr(0, rest.size() - 2)), false};
  return std::nullopt;
}

inline int RegexpModel(const Utf8View &pattern, const Utf8View &text) {
  if (pattern.null) return 0;
  std::optional<Form> form = ModelForm(pattern.text);
  if (!form) return 0;
  RE2::Options options;
  options.set_case_sensitive(form->case_sensitive);
  options.set_log_errors(false);
  RE2 re("(?m)" + form->body, options);
  return re.ok() && RE2::PartialMatch(text.text, re) ? 1 : 0;
}

}  // namespace vorna_fuzz

#endif  // VORNA_FUZZ_REGEXP_MODEL_H_
