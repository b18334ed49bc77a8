#pragma once
// The name under which the running program was started (its first command-line argument),
// for when the system cannot tell the executable's path. Any thread.

#include <string>

namespace vx8::platform {

// The first command-line argument as given; empty when the system keeps none.
std::string ProgramInvocationName();

}  // namespace vx8::platform
