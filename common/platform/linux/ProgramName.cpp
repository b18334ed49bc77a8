#include "platform/ProgramName.h"

#include <errno.h>  // program_invocation_name (glibc keeps argv[0] there)

namespace vx8::platform {

std::string ProgramInvocationName() {
  return program_invocation_name != nullptr ? program_invocation_name : "";
}

}  // namespace vx8::platform
