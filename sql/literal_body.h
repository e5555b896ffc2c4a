// An exact shortcut for regexp bodies that are plain text.
//
// Most patterns people filter a library with are a word, a prefix or a
// suffix: '/love/i', '/^love/i', '/ing$/'. For those, a byte search answers
// exactly what RE2's search would, several times faster on short titles.
// LiteralBody::Parse recognises such a body (optional leading ^, literal
// characters, optional trailing $, under the multi-line rules regexp uses);
// anything else is left to RE2.
//
// Case-insensitive bodies are taken only when they are ASCII. RE2 folds
// case by Unicode's simple folding, under which two ASCII letters have
// partners outside ASCII (k and K with U+212A KELVIN SIGN, s and S with
// U+017F LATIN SMALL LETTER LONG S); a body holding one of those letters
// declines texts with non-ASCII bytes, and the caller asks RE2 instead.
#ifndef VORNA_SQL_LITERAL_BODY_H_
#define VORNA_SQL_LITERAL_BODY_H_

#include <optional>
#include <string>
#include <string_view>

namespace Tormel::Vorna::Core {

class LiteralBody {
 public:
  // The plan for `body`, or nothing when the body is not plain text.
  static std::optional<LiteralBody> Parse(std::string_view body, bool case_sensitive);

  // Whether the body occurs in `text` (1 or 0), or -1 when this text needs
  // RE2 to decide.
  int Search(std::string_view text) const;

 private:
  std::string literal_;    // unescaped; lower-cased when !case_sensitive_
  bool case_sensitive_ = true;
  bool line_start_ = false;  // leading ^: at the start or after a line feed
  bool line_end_ = false;    // trailing $: at the end or before a line feed
  bool folds_outside_ascii_ = false;

  bool MatchesAt(std::string_view text, size_t pos) const;
};

}  // namespace Tormel::Vorna::Core

#endif  // VORNA_SQL_LITERAL_BODY_H_
