// Plain-text tables for the terminal, aligned by display width: a kanji or
// full-width letter takes two columns, half-width katakana one, combining
// marks none. Control characters are shown escaped (a line feed as \n), so
// a row stays on one line.
#ifndef VORNA_CLI_TEXT_TABLE_H_
#define VORNA_CLI_TEXT_TABLE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Tormel::Vorna::Core::Cli {

// `text` as it is printed in a cell: control characters escaped, malformed
// UTF-8 replaced by U+FFFD.
std::string CellText(std::string_view text);

// Columns `s` takes on a terminal.
size_t DisplayWidth(std::string_view s);

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) : header_(std::move(header)) {}

  void AddRow(std::vector<std::string> cells);
  // Pads `column`'s cells on the left, so numbers line up on their last digit.
  void AlignRight(size_t column) { right_.resize(header_.size()), right_[column] = true; }
  size_t rows() const { return rows_.size(); }

  // The header, a rule, then each row; cells padded to their column's
  // widest entry and separated by two spaces.
  void Print(FILE *out) const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

}  // namespace Tormel::Vorna::Core::Cli

#endif  // VORNA_CLI_TEXT_TABLE_H_
