/*
 * Builds every shared location from the environment. Root is "/" unless VX8_ROOT is set and
 * non-empty. Under re-roots a fixed absolute path beneath it. The environment is read again on
 * each call, so a changed variable takes effect at the next call.
 */
#include "Paths.h"

#include <cstdlib>

#include "platform/Process.h"

namespace vx8::paths {
namespace {

std::optional<std::string> Env(const char* aName) {
  const char* value = std::getenv(aName);  // NOLINT(concurrency-mt-unsafe): read-only use
  // An unset variable and an empty one are treated alike.
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::filesystem::path Under(const char* aAbsolute) {
  // relative_path is needed because appending an absolute path to a path replaces it. With
  // VX8_ROOT=/tmp/r, "/etc/vx8/pairings" becomes /tmp/r/etc/vx8/pairings.
  return Root() / std::filesystem::path(aAbsolute).relative_path();
}

}  // namespace

std::filesystem::path Root() {
  if (auto root = Env("VX8_ROOT")) {
    return *root;
  }
  return "/";
}

std::filesystem::path PairingsDir() {
  return Under("/etc/vx8/pairings");
}
std::filesystem::path PairTableDir() {
  return Under("/var/lib/vx8");
}
std::filesystem::path PortDir() {
  return Under("/dev/vx8");
}
std::filesystem::path PipeDir() {
  return Under("/run/vx8/pipe");
}
std::filesystem::path LockDir() {
  return Under("/run/lock/vx8");
}
std::filesystem::path RunDir() {
  return Under("/run/vx8");
}
std::filesystem::path SystemdUnitDir() {
  return Under("/etc/systemd/system");
}

// These two paths, like the executable-based ones below, are taken as given and are not placed
// under Root.
std::optional<std::filesystem::path> HidSimSocket() {
  if (auto value = Env("VX8_HID_SIM")) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> EventLogFile() {
  if (auto value = Env("VX8_EVENT_LOG")) {
    return std::filesystem::path(*value);
  }
  return std::nullopt;
}

std::filesystem::path ExecutableDir() {
  return platform::ExecutablePath().parent_path();
}
std::filesystem::path COM0COMDir() {
  return ExecutableDir() / "COM0COM";
}

}  // namespace vx8::paths
