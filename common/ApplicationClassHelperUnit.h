#pragma once
// The running program's own executable.

#include <filesystem>

namespace vx8 {

// The full path of the running executable; when the system cannot tell it, the program's
// first command-line argument as given.
std::filesystem::path ApplicationExeName();

}  // namespace vx8
