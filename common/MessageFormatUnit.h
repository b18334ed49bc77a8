#pragma once
// Fills the system's message texts: each "%s" or "%d" in a format, in order, takes the next
// value. The values are inserted as they stand, so a value holding "%s" changes nothing else.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vx8 {

std::string FormatMessage(std::string_view aFormat,
                          std::initializer_list<std::string_view> aValues);

}  // namespace vx8
