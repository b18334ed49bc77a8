#include "platform/Process.h"

#include <system_error>

namespace vx8::platform {

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::system_error(error, "readlink(/proc/self/exe)");
  }
  return path;
}

}  // namespace vx8::platform
