// Aligned text tables for kavctl's human output: a header row and rows of
// cells, each column as wide as its widest cell, numbers right-aligned.
#pragma once

#include <string>
#include <vector>

namespace kavctl {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header);
  // Marks a column whose cells are right-aligned (numbers).
  void AlignRight(size_t column);
  void AddRow(std::vector<std::string> cells);
  bool empty() const { return rows_.empty(); }
  // The table, each line indented by `indent` blanks, ending in a line feed;
  // trailing blanks are trimmed. Control characters in cells are shown as '?'
  // so that a controller's text cannot move the terminal's cursor.
  std::string Render(int indent = 0) const;

 private:
  std::vector<std::string> header_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

// Text from a controller made safe for a terminal line (see Render).
std::string PrintableText(const std::string& text);

// A state with its progress as a bar for a terminal:
// "rebuilding [#######.............] 37%" (20 marks, percent clamped to 0-100).
std::string ProgressBar(const std::string& state, int percent);

}  // namespace kavctl
