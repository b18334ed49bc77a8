/*
 * Builds message text by scanning the format once and replacing each "%s" or "%d" with the next
 * value. Once the values run out, further placeholders stay as written, and unused values are
 * dropped.
 */
#include "MessageFormatUnit.h"

namespace vx8 {

std::string FormatMessage(std::string_view aFormat,
                          std::initializer_list<std::string_view> aValues) {
  std::string text;
  auto value = aValues.begin();
  for (std::size_t i = 0; i < aFormat.size(); ++i) {
    const bool placeholder = aFormat[i] == '%' && i + 1 < aFormat.size() &&
                             (aFormat[i + 1] == 's' || aFormat[i + 1] == 'd');
    if (placeholder && value != aValues.end()) {
      text.append(*value++);
      ++i;
    } else {
      text.push_back(aFormat[i]);
    }
  }
  return text;
}

}  // namespace vx8
