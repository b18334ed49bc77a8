#pragma once
// Plain-text tables for people: columns lined up by characters (UTF-8), and texts from the
// outside made safe to print on a terminal.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vx8::ctl {

// Characters (not bytes) of UTF-8 text.
std::size_t Width(std::string_view aText);
// aText followed by blanks up to aWidth characters.
std::string Padded(const std::string& aText, std::size_t aWidth);
// aText without zero bytes and with every other control character shown as '?', so a text
// that a converter or a hand-edited file supplied cannot steer the terminal.
std::string Printable(std::string_view aText);

// Prints the rows (the first one is the header) in columns two blanks apart; the last column
// is not padded.
void PrintColumns(std::ostream& aOut, const std::vector<std::vector<std::string>>& aRows);

}  // namespace vx8::ctl
