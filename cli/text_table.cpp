#include "cli/text_table.h"

#include <algorithm>
#include <cstdint>

#include "cli/display_width.h"

namespace Tormel::Vorna::Core::Cli {

namespace {

// The code point at s[i], and i moved past it; -1 for ill-formed UTF-8,
// with i moved past its maximal subpart (the longest start of a
// well-formed sequence, or else one byte), so each such piece shows as
// one U+FFFD.
int32_t NextCodePoint(const uint8_t *s, int32_t &i, int32_t n) {
  uint8_t b = s[i++];
  if (b < 0x80) return b;
  int trail;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    trail = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    trail = 2;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    trail = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  int32_t c = b & (0x3F >> trail);
  for (int k = 0; k < trail; ++k, lo = 0x80, hi = 0xBF) {
    if (i == n || s[i] < lo || s[i] > hi) return -1;
    c = (c << 6) | (s[i++] & 0x3F);
  }
  return c;
}

}  // namespace

std::string CellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto *s = reinterpret_cast<const uint8_t *>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    int32_t c = NextCodePoint(s, i, n);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

size_t DisplayWidth(std::string_view text) {
  const auto *s = reinterpret_cast<const uint8_t *>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  size_t width = 0;
  while (i < n) {
    int32_t c = NextCodePoint(s, i, n);
    width += c < 0 ? 1 : static_cast<size_t>(DisplayColumns(static_cast<char32_t>(c)));
  }
  return width;
}

void TextTable::AddRow(std::vector<std::string> cells) {
  for (std::string &cell : cells) cell = CellText(cell);
  cells.resize(header_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::Print(FILE *out) const {
  std::vector<size_t> widths(header_.size());
  for (size_t c = 0; c < header_.size(); ++c) {
    widths[c] = DisplayWidth(header_[c]);
    for (const auto &row : rows_) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  auto line = [&](const std::vector<std::string> &cells) {
    std::string text;
    for (size_t c = 0; c < cells.size(); ++c) {
      const size_t pad = widths[c] - DisplayWidth(cells[c]);
      const bool right = c < right_.size() && right_[c];
      if (right) text.append(pad, ' ');
      text += cells[c];
      if (c + 1 == cells.size()) break;
      text.append((right ? 0 : pad) + 2, ' ');
    }
    // No trailing blanks, also when the last cells are empty (an untagged
    // track has no artist).
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(header_);
  std::vector<std::string> rule;
  for (size_t w : widths) rule.emplace_back(w, '-');
  line(rule);
  for (const auto &row : rows_) line(row);
}

}  // namespace Tormel::Vorna::Core::Cli
