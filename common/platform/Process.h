#pragma once
// Process facility: facts about the running process (and, later, starting tools).

#include <filesystem>

namespace vx8::platform {

// Absolute path of the running executable. Throws std::system_error when the system cannot
// tell it.
std::filesystem::path ExecutablePath();

}  // namespace vx8::platform
