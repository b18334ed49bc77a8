/*
 * Returns the platform's executable path, or the invocation name when that lookup throws a system
 * error.
 */
#include "ApplicationClassHelperUnit.h"

#include <system_error>

#include "platform/Process.h"
#include "platform/ProgramName.h"

namespace vx8 {

std::filesystem::path ApplicationExeName() {
  try {
    return platform::ExecutablePath();
  } catch (const std::system_error&) {
    return platform::ProgramInvocationName();
  }
}

}  // namespace vx8
