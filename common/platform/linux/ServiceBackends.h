#pragma once
// The two backends of the service facility (platform/ServiceControl.h); ServiceControl.cpp
// chooses between them. Each takes the unit's base name ("vx8"), already checked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx8::platform::detail {

// The argument vector of execve over aWords (which must outlive it), ended by nullptr.
std::vector<char*> ArgumentPointers(std::vector<std::string>& aWords);

// systemd through the system bus. Queries give false, 0 or nothing when the bus cannot be
// asked; actions throw std::system_error with the bus error.
bool SystemdInstalled(const std::string& aUnit);
std::uint32_t SystemdState(const std::string& aUnit);
std::optional<int> SystemdMainPid(const std::string& aUnit);
void SystemdAfterInstall(const std::string& aUnit);  // reload, enable
void SystemdBeforeRemove(const std::string& aUnit);  // disable
void SystemdReload();
void SystemdStart(const std::string& aUnit);
void SystemdStop(const std::string& aUnit);
// The service's own reports on the notification socket; false when it has none.
bool SystemdNotify(const char* aState);

// The pidfile supervisor under paths::RunDir().
std::uint32_t SupervisorState(const std::string& aUnit);
std::optional<int> SupervisorPid(const std::string& aUnit);
void SupervisorStart(const std::string& aUnit);
void SupervisorStop(const std::string& aUnit);
void SupervisorReportReady(const std::string& aUnit);
void SupervisorReportStopping(const std::string& aUnit);
void SupervisorReportStopped(const std::string& aUnit);

}  // namespace vx8::platform::detail
