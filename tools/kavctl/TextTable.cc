// Aligned tables; see TextTable.h.
#include "tools/kavctl/TextTable.h"

#include <algorithm>

namespace kavctl {

std::string PrintableText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::string ProgressBar(const std::string& state, int percent) {
  constexpr int kMarks = 20;
  percent = std::clamp(percent, 0, 100);
  const int done = percent * kMarks / 100;
  return state + " [" + std::string(static_cast<size_t>(done), '#') +
         std::string(static_cast<size_t>(kMarks - done), '.') + "] " + std::to_string(percent) +
         "%";
}

TextTable::TextTable(std::vector<std::string> header)
    : header_(std::move(header)), right_(header_.size(), false), min_width_(header_.size(), 0) {}

void TextTable::AlignRight(size_t column) {
  if (column < right_.size()) right_[column] = true;
}

void TextTable::MinWidth(size_t column, size_t width) {
  if (column < min_width_.size()) min_width_[column] = width;
}

void TextTable::AddRow(std::vector<std::string> cells) {
  cells.resize(header_.size());
  for (std::string& cell : cells) cell = PrintableText(cell);
  rows_.push_back(std::move(cells));
}

std::vector<size_t> TextTable::Widths() const {
  std::vector<size_t> width(header_.size(), 0);
  for (size_t c = 0; c < header_.size(); ++c) {
    width[c] = std::max(header_[c].size(), min_width_[c]);
    for (const auto& row : rows_) width[c] = std::max(width[c], row[c].size());
  }
  return width;
}

std::string TextTable::Line(const std::vector<std::string>& cells, const std::vector<size_t>& width,
                            int indent) const {
  std::string text(static_cast<size_t>(indent), ' ');
  for (size_t c = 0; c < cells.size(); ++c) {
    // A later row's cell may be wider than the column: it then pushes the
    // rest of its own line along.
    const std::string pad(cells[c].size() < width[c] ? width[c] - cells[c].size() : 0, ' ');
    if (c > 0) text += "  ";
    text += right_[c] ? pad + cells[c] : cells[c] + pad;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

std::string TextTable::Render(int indent) const {
  const std::vector<size_t> width = Widths();
  std::string out = Line(header_, width, indent);
  for (const auto& row : rows_) out += Line(row, width, indent);
  return out;
}

std::string TextTable::RenderRow(std::vector<std::string> cells) const {
  cells.resize(header_.size());
  for (std::string& cell : cells) cell = PrintableText(cell);
  return Line(cells, Widths(), 0);
}

}  // namespace kavctl
