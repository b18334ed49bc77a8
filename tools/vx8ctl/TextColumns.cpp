/*
 * Lays out and cleans text for the terminal. Width counts UTF-8 characters, Padded fills to a
 * width in those characters, and PrintColumns aligns rows with both. Printable drops or masks
 * control bytes.
 */
#include "TextColumns.h"

#include <algorithm>

namespace vx8::ctl {

std::size_t Width(std::string_view aText) {
  std::size_t width = 0;
  for (const char c : aText) {
    // Continuation bytes (10xxxxxx) are not counted. For example, "Шт" is four bytes and has width
    // 2.
    width += (static_cast<unsigned char>(c) & 0xC0U) != 0x80 ? 1 : 0;
  }
  return width;
}

std::string Padded(const std::string& aText, std::size_t aWidth) {
  // min keeps the subtraction from wrapping when the text is already wider than aWidth; such a
  // text gets no padding.
  return aText + std::string(aWidth - std::min(aWidth, Width(aText)), ' ');
}

std::string Printable(std::string_view aText) {
  std::string text;
  text.reserve(aText.size());
  for (const char c : aText) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      continue;
    }
    // Bytes at or above 0x80 pass unchanged, so UTF-8 letters survive.
    text.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  return text;
}

void PrintColumns(std::ostream& aOut, const std::vector<std::vector<std::string>>& aRows) {
  std::vector<std::size_t> widths;
  for (const auto& row : aRows) {
    // Rows may differ in length; widths grows to the longest row, and each column takes its widest
    // cell.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], Width(row[column]));
    }
  }
  for (const auto& row : aRows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      // Each cell but a row's last is padded to its column width plus two, e.g. width 3 pads to 5.
      line += column + 1 < row.size() ? Padded(row[column], widths[column] + 2) : row[column];
    }
    aOut << line << '\n';
  }
}

}  // namespace vx8::ctl
