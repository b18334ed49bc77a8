#pragma once
// Control of any service of the system by its name (platform/ServiceControl.h): whether it
// exists, its state, and control requests. No state is kept; any thread may call them.

#include <cstdint>
#include <string>

#include "platform/ServiceControl.h"

namespace vx8 {

// Service states as GetServiceState reports them; 0 when the state cannot be read.
using platform::ServiceStateRunning;
using platform::ServiceStateStartPending;
using platform::ServiceStateStopped;
using platform::ServiceStateStopPending;
using platform::ServiceStateUnknown;

// Control codes of SendServiceControl.
inline constexpr std::uint32_t ServiceControlStop = 1;
inline constexpr std::uint32_t ServiceControlInterrogate = 4;

// True when the service is registered with the system. Never throws.
bool ServiceExists(const std::string& ServiceName);
// The service's current state, or 0 when it is not registered or its state cannot be read.
// Never throws.
std::uint32_t GetServiceState(const std::string& ServiceName);
// Sends a control request; true when the service accepted it. Needs administrator rights
// (false without). Stop: false for a service that is already stopped; otherwise the stop of
// ServiceControl.h (under the supervisor it returns once the process has ended). Interrogate:
// true while the service is not stopped. Every other code (pause, continue, ...) is refused.
// Never throws.
bool SendServiceControl(const std::string& ServiceName, std::uint32_t Control);

}  // namespace vx8
