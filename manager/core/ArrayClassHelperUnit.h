#pragma once
// Small helpers over arrays of texts.

#include <string>
#include <string_view>
#include <vector>

namespace vx8 {

// The index of the first element equal to aText (exact, case-sensitive), or -1.
int IndexOf(std::string_view aText, const std::vector<std::string>& aValues);

}  // namespace vx8
