#pragma once
// The text side of the service backends (platform/ServiceControl.h): unit names, the unit file
// that registers a service, its reading back by the supervisor, and the meaning of systemd's
// unit states. Pure functions of their arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ServiceControl.h"

namespace vx8::platform::detail {

// The unit's base name for a service name ("VX8" -> "vx8"); empty when the name has other
// characters than letters, digits, '_' and '-', or is empty or longer than 64 characters.
std::string ServiceUnitBaseName(std::string_view aName);

// The state number for a unit's LoadState and ActiveState: a unit that systemd does not find
// is not installed (0); active and reloading are running (4), activating is start pending
// (2), deactivating stop pending (3), inactive and failed stopped (1); anything else 0.
std::uint32_t SystemdServiceState(std::string_view aLoadState, std::string_view aActiveState);

// The unit file of a service. Throws std::system_error (EINVAL) for a program path that is
// not absolute, or for any text with a control character.
std::string SystemdUnitText(const TServiceDefinition& aDefinition);

// What the supervisor takes from a unit file: the words of ExecStart= (the program first) and
// the NAME=VALUE assignments of every Environment= line, unquoted as systemd does.
struct TUnitExec {
  std::vector<std::string> Argv;         // empty when the unit has no ExecStart=
  std::vector<std::string> Environment;  // in file order
};
TUnitExec ParseSystemdUnit(std::string_view aText);

}  // namespace vx8::platform::detail
