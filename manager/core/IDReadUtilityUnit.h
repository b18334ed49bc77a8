#pragma once
// Taking a converter's identification text apart: the device name, the eight-digit tech number,
// the firmware version, and the title the manager shows for a found converter. The text is
// UTF-8 (as the exchange units return it); the patterns look at ASCII only.

#include <string>
#include <string_view>

namespace vx8 {

// The text without its VID=, PID=, EAL= tokens, its tech number word (when white space
// follows it) and its firmware version (r or R, digit, point, 1 to 3 digits), trimmed.
std::string IDName(std::string_view aText);
// The first eight-digit run, or empty.
std::string IDTechNumber(std::string_view aText);
// The first firmware version with a small r (r1.05), or empty.
std::string IDVersion(std::string_view aText);
// "name (version)", the name alone, or the whole text when no name is left.
std::string IDTitle(std::string_view aText);

}  // namespace vx8
