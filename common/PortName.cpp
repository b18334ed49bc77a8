/*
 * Checks a port name by hand against PortNameMaxLength and the ASCII letter, digit and underscore
 * set, the same rule PortNamePattern expresses, without running a regex.
 */
#include "PortName.h"

namespace vx8 {

bool IsValidPortName(std::string_view aName) {
  if (aName.empty() || aName.size() > PortNameMaxLength) {
    return false;
  }
  // Any non-ASCII byte, such as part of a UTF-8 letter, fails the check.
  for (char c : aName) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace vx8
