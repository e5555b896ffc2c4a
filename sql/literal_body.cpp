#include "sql/literal_body.h"

#include <cstring>

namespace Tormel::Vorna::Core {

namespace {

constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";

bool IsAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool HasNonAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

}  // namespace

std::optional<LiteralBody> LiteralBody::Parse(std::string_view body, bool case_sensitive) {
  LiteralBody plan;
  plan.case_sensitive_ = case_sensitive;
  if (!body.empty() && body.front() == '^') {
    plan.line_start_ = true;
    body.remove_prefix(1);
  }
  // A trailing $ is an anchor unless it is escaped ('\$'), which the loop
  // below reads as a literal dollar.
  if (!body.empty() && body.back() == '$' && (body.size() < 2 || body[body.size() - 2] != '\\')) {
    plan.line_end_ = true;
    body.remove_suffix(1);
  }
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = body[i];
    if (c == '\\') {
      if (i + 1 == body.size() || !IsAsciiPunct(body[i + 1])) return std::nullopt;
      c = body[++i];
    } else if (kMeta.find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    }
    if (!case_sensitive) {
      if (c >= 0x80) return std::nullopt;
      c = Lower(c);
      if (c == 'k' || c == 's') plan.folds_outside_ascii_ = true;
    }
    plan.literal_.push_back(static_cast<char>(c));
  }
  return plan;
}

bool LiteralBody::MatchesAt(std::string_view text, size_t pos) const {
  if (pos + literal_.size() > text.size()) return false;
  if (case_sensitive_) {
    // An empty literal ('/^/', '/$/') compares nothing; a NULL text's
    // nullptr must not reach memcmp even then.
    if (!literal_.empty() && std::memcmp(text.data() + pos, literal_.data(), literal_.size()) != 0)
      return false;
  } else {
    for (size_t i = 0; i < literal_.size(); ++i)
      if (Lower(text[pos + i]) != static_cast<unsigned char>(literal_[i])) return false;
  }
  size_t end = pos + literal_.size();
  return !line_end_ || end == text.size() || text[end] == '\n';
}

int LiteralBody::Search(std::string_view text) const {
  if (folds_outside_ascii_ && HasNonAscii(text)) return -1;
  if (line_start_) {
    // Candidates: the start of the text and every position after a line feed.
    for (size_t pos = 0;;) {
      if (MatchesAt(text, pos)) return 1;
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) return 0;
      pos = nl + 1;
    }
  }
  if (case_sensitive_ && !line_end_) {
    if (literal_.empty()) return 1;
    if (text.size() < literal_.size()) return 0;  // also keeps a NULL text's nullptr out of memmem
    return memmem(text.data(), text.size(), literal_.data(), literal_.size()) != nullptr;
  }
  for (size_t pos = 0; pos + literal_.size() <= text.size(); ++pos)
    if (MatchesAt(text, pos)) return 1;
  return 0;
}

}  // namespace Tormel::Vorna::Core
