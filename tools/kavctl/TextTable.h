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
  // A column at least this wide, for rows that come after the table is
  // shown (RenderRow).
  void MinWidth(size_t column, size_t width);
  void AddRow(std::vector<std::string> cells);
  bool empty() const { return rows_.empty(); }
  // The table, each line indented by `indent` blanks, ending in a line feed;
  // trailing blanks are trimmed. Control characters in cells are shown as '?'
  // so that a controller's text cannot move the terminal's cursor.
  std::string Render(int indent = 0) const;
  // One more row, laid out as the table was: lines printed later (events
  // --follow) stay under the table's columns.
  std::string RenderRow(std::vector<std::string> cells) const;

 private:
  std::vector<size_t> Widths() const;
  std::string Line(const std::vector<std::string>& cells, const std::vector<size_t>& width,
                   int indent) const;

  std::vector<std::string> header_;
  std::vector<bool> right_;
  std::vector<size_t> min_width_;
  std::vector<std::vector<std::string>> rows_;
};

// Text from a controller made safe for a terminal line (see Render).
std::string PrintableText(const std::string& text);

// A state with its progress as a bar for a terminal:
// "rebuilding [#######.............] 37%" (20 marks, percent clamped to 0-100).
std::string ProgressBar(const std::string& state, int percent);

}  // namespace kavctl
