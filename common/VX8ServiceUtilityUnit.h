#pragma once
// Control of the service "VX8" of this system: the state queries that both programs make, the
// elevated start, stop, install and uninstall, and the registration and reports that the
// service program itself performs.
//
// Elevation: an action that needs administrator rights runs in the calling process when it
// has them (root); otherwise the service program beside the running executable is started
// through pkexec with the switch of the action ("/start", "/stop", "/install", "/uninstall",
// with "/silent" where asked), and the call returns without waiting for it.
//
// Any thread may call these functions; they keep no state.

#include <filesystem>
#include <string>

#include "platform/ServiceControl.h"

namespace vx8 {

inline constexpr const char* VX8ServiceName = "VX8";
inline constexpr const char* VX8ServiceDisplayName = "Служба ВХ-8";
inline constexpr const char* VX8ServiceDescription =
    "Служба для работы с преобразователями интерфейсов ВХ-8.";
inline constexpr const char* VX8ServiceProgramName = "VX8Service";
// The environment variable by which the registration passes "logcom0com" to the service.
inline constexpr const char* VX8LogCOM0COMVariable = "VX8_LOGCOM0COM";

// Switches of the service program for the elevated actions.
inline constexpr const char* VX8ServiceStartSwitch = "/start";
inline constexpr const char* VX8ServiceStopSwitch = "/stop";
inline constexpr const char* VX8ServiceInstallSwitch = "/install";
inline constexpr const char* VX8ServiceUninstallSwitch = "/uninstall";
inline constexpr const char* VX8ServiceSilentSwitch = "/silent";

// --- State queries (never throw).

bool IsVX8ServiceInstalled();
// Installed and running (4); a service still starting is neither running nor stopped.
bool IsVX8ServiceRunning();
// Installed and stopped (1).
bool IsVX8ServiceStopped();

// --- Actions for the user.

// Starts the service, or has the service program start it elevated ("/start"). True once
// that is under way; callers that need the running state poll IsVX8ServiceRunning. Raises
// std::system_error with the reason when it cannot be done or begun.
bool StartVX8Service();
// The same for the stop ("/stop").
bool StopVX8Service();
// Runs the service program with "/install" (and "/silent" when silent): directly and to its
// end with administrator rights, else elevated without waiting. Raises std::system_error when
// the program cannot be started, unless silent.
void InstallVX8Service(bool silent);
// The same with "/uninstall".
void UninstallVX8Service(bool silent);

// --- What the service program itself performs (with administrator rights).

// The service program beside the running executable.
std::filesystem::path VX8ServiceProgram();
// The registration of the service for aProgram; with aLogCOM0COM the service gets
// VX8_LOGCOM0COM=1 in its environment, its "logcom0com" start parameter.
platform::TServiceDefinition VX8ServiceDefinition(const std::filesystem::path& aProgram,
                                                  bool aLogCOM0COM);
// "/install": registers (or registers anew) the service for aProgram and enables it for the
// boot. "/uninstall": removes the registration (stop the service first). Raise
// std::system_error.
void RegisterVX8Service(const std::filesystem::path& aProgram, bool aLogCOM0COM);
void UnregisterVX8Service();
// "/start" and "/stop": start and stop the service as ServiceControl.h describes. Raise
// std::system_error.
void StartVX8ServiceNow();
void StopVX8ServiceNow();

// The running service's reports about itself: ready after the start, stopping when the stop
// begins, stopped just before the process ends. Never throw.
void ReportVX8ServiceReady();
void ReportVX8ServiceStopping();
void ReportVX8ServiceStopped();

}  // namespace vx8
