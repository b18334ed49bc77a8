/*
 * Implements the VX8 service controls on the platform service calls, always by the fixed service
 * name. Install and uninstall go through RunInstaller, which adds the silent switch when asked. It
 * then either runs the service program with the action switch and waits, or starts it elevated.
 * Start and stop go through ControlElevated, which calls the in-process Now function or launches
 * the program with its switch. The remaining functions forward directly to the platform calls.
 */
#include "VX8ServiceUtilityUnit.h"

#include <system_error>
#include <vector>

#include "ApplicationClassHelperUnit.h"
#include "ServiceUtilityUnit.h"

namespace vx8 {
namespace {

void RunInstaller(const char* aSwitch, bool aSilent) {
  // For example {"/install", "/silent"}, the action switch always first.
  std::vector<std::string> args{aSwitch};
  if (aSilent) {
    args.emplace_back(VX8ServiceSilentSwitch);
  }
  try {
    // With the rights the installer is awaited, so that a start right after it finds the
    // service registered; its own outcome it reports itself.
    if (platform::HasAdministratorRights()) {
      platform::RunProgram(VX8ServiceProgram(), args);
    } else {
      platform::StartElevated(VX8ServiceProgram(), args);
    }
  } catch (const std::system_error&) {
    if (!aSilent) {
      throw;
    }
  }
}

// Start or stop: here with the rights, else by the service program through the elevation tool.
bool ControlElevated(void (*aNow)(), const char* aSwitch) {
  if (platform::HasAdministratorRights()) {
    aNow();
  } else {
    platform::StartElevated(VX8ServiceProgram(), {aSwitch});
  }
  // Always true: failures reach the caller as exceptions from aNow or StartElevated, never as
  // false.
  return true;
}

}  // namespace

bool IsVX8ServiceInstalled() {
  return ServiceExists(VX8ServiceName);
}

bool IsVX8ServiceRunning() {
  // The && skips the state query when the service is not installed.
  return IsVX8ServiceInstalled() && GetServiceState(VX8ServiceName) == ServiceStateRunning;
}

bool IsVX8ServiceStopped() {
  return IsVX8ServiceInstalled() && GetServiceState(VX8ServiceName) == ServiceStateStopped;
}

bool StartVX8Service() {
  return ControlElevated(StartVX8ServiceNow, VX8ServiceStartSwitch);
}

bool StopVX8Service() {
  return ControlElevated(StopVX8ServiceNow, VX8ServiceStopSwitch);
}

void InstallVX8Service(bool silent) {
  RunInstaller(VX8ServiceInstallSwitch, silent);
}

void UninstallVX8Service(bool silent) {
  RunInstaller(VX8ServiceUninstallSwitch, silent);
}

std::filesystem::path VX8ServiceProgram() {
  return ApplicationExeName().parent_path() / VX8ServiceProgramName;
}

platform::TServiceDefinition VX8ServiceDefinition(const std::filesystem::path& aProgram,
                                                  bool aLogCOM0COM) {
  platform::TServiceDefinition definition{
      VX8ServiceName, VX8ServiceDisplayName, VX8ServiceDescription, aProgram, {}};
  // Without the flag the environment list stays empty.
  if (aLogCOM0COM) {
    definition.Environment.emplace_back(VX8LogCOM0COMVariable, "1");
  }
  return definition;
}

void RegisterVX8Service(const std::filesystem::path& aProgram, bool aLogCOM0COM) {
  platform::InstallService(VX8ServiceDefinition(aProgram, aLogCOM0COM));
}

void UnregisterVX8Service() {
  platform::RemoveService(VX8ServiceName);
}

void StartVX8ServiceNow() {
  platform::StartServiceNow(VX8ServiceName);
}

void StopVX8ServiceNow() {
  platform::StopServiceNow(VX8ServiceName);
}

void ReportVX8ServiceReady() {
  platform::ReportServiceReady(VX8ServiceName);
}

void ReportVX8ServiceStopping() {
  platform::ReportServiceStopping(VX8ServiceName);
}

void ReportVX8ServiceStopped() {
  platform::ReportServiceStopped(VX8ServiceName);
}

}  // namespace vx8
