/*
 * Looks up a text in a vector of strings, giving the index of the first equal element or -1.
 */
#include "ArrayClassHelperUnit.h"

#include <algorithm>

namespace vx8 {

int IndexOf(std::string_view aText, const std::vector<std::string>& aValues) {
  const auto it = std::find(aValues.begin(), aValues.end(), aText);
  return it == aValues.end() ? -1 : static_cast<int>(it - aValues.begin());
}

}  // namespace vx8
