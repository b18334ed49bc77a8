#pragma once
// Services of the system: registration (install, remove), state, start and stop, the
// service's own reports of its progress, and running a program with administrator rights.
//
// A service is named by a short name ("VX8"), compared without regard to letter case; a name
// of other characters than letters, digits, '_' and '-' names no service.
//
// Linux: two backends, chosen on every call.
// - systemd, when it is the init system and VX8_ROOT is not set: the unit "<name>.service"
//   (lower case) in the relocatable unit folder (paths::SystemdUnitDir()), its state through
//   the system bus.
// - Otherwise a pidfile supervisor: the service is "installed" when its unit file exists, and
//   "running" while the process recorded in paths::RunDir()/<name>.pid is alive and is the one
//   that was recorded (same start time, so a reused pid is not taken for the service). Start
//   spawns the unit's ExecStart program detached (own session, "/" as current folder,
//   standard output and error to RunDir()/<name>.log, rewritten at every start, the unit's
//   Environment= added to the caller's environment); stop sends SIGTERM and waits, then
//   kills. It does not restart a service that ended by itself (systemd's Restart=).
// Both give the same answers for the same situation, so everything above this header runs
// unchanged in a container without systemd.
//
// Threads: every function may be called from any thread; each call opens and closes what it
// uses. Blocking: state queries return after a few file reads or one bus round trip; see each
// function for the rest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx8::platform {

// Service states, numbered as the service-control helpers report them.
inline constexpr std::uint32_t ServiceStateUnknown = 0;  // not installed, or cannot be read
inline constexpr std::uint32_t ServiceStateStopped = 1;
inline constexpr std::uint32_t ServiceStateStartPending = 2;
inline constexpr std::uint32_t ServiceStateStopPending = 3;
inline constexpr std::uint32_t ServiceStateRunning = 4;

// How long a stop waits for the service's process to end before it is killed: the service
// itself stops within 60 s.
inline constexpr int ServiceStopSeconds = 65;

// What a service is registered with.
struct TServiceDefinition {
  std::string Name;               // "VX8"
  std::string DisplayName;        // shown by the system's tools
  std::string Description;        // the long text
  std::filesystem::path Program;  // absolute path of the service program, started without
                                  // arguments
  std::vector<std::pair<std::string, std::string>> Environment;  // added at start
};

// --- Queries. Never throw: anything that cannot be read gives false or 0.

bool ServiceInstalled(std::string_view aName);
// One of the states above; ServiceStateUnknown when not installed or unreadable.
std::uint32_t ServiceState(std::string_view aName);
// The service's main process while it has one.
std::optional<int> ServiceProcessId(std::string_view aName);

// --- Actions. They need administrator rights (root); failures raise std::system_error with
// the error of the failing call and its name, for example ENOENT for a service that is not
// installed, EACCES without the rights, EINVAL for a name that names no service. The
// supervisor also refuses to start the program of a unit file that someone other than root
// (or this account) could have written (EPERM), or whose ExecStart= is missing or relative
// (ENOEXEC).

// Registers the service: writes its unit file atomically (replacing an earlier one) and, with
// systemd, reloads the manager and enables the unit for the boot. Does not start it.
void InstallService(const TServiceDefinition& aDefinition);
// Removes the registration: with systemd disables the unit; removes the unit file; reloads.
// A running service is not stopped (stop it first). A service that is not installed is no
// error.
void RemoveService(std::string_view aName);
// Starts the service. Returns once it is under way: systemd has queued the start job, or the
// supervisor has started the program (the state is then start pending until the service
// reports ready). A service that already runs is left as it is.
void StartServiceNow(std::string_view aName);
// Stops the service. systemd: returns once the stop job is queued. Supervisor: blocks until
// the process has ended, at most ServiceStopSeconds after SIGTERM, then kills it with SIGKILL
// and waits for that too. A stopped service is left as it is.
void StopServiceNow(std::string_view aName);

// --- Reports of the service process about itself (the service program calls them). Under
// systemd they go to its notification socket (Type=notify); under the supervisor they update
// the pidfile, so a service started by hand in the foreground is seen running too. Never
// throw; a report that cannot be made is dropped.

// Start done: the state becomes running.
void ReportServiceReady(std::string_view aName);
// Stop begun: the state becomes stop pending.
void ReportServiceStopping(std::string_view aName);
// Stop done, the process is about to end: the state becomes stopped.
void ReportServiceStopped(std::string_view aName);

// --- Administrator rights.

// True when this process may install, start and stop services itself.
bool HasAdministratorRights();
// Starts aProgram with aArgs as root through pkexec (no shell), the user asked to confirm by
// the desktop's or the terminal's authentication agent. Does not wait: returns once pkexec
// runs; its end is collected in the background. The caller must keep running until the
// action is done (pkexec refuses to work for a process whose parent has gone). Throws
// std::system_error when pkexec cannot be started (ENOENT when it is not installed).
void StartElevated(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs);
// Runs aProgram with aArgs (no shell) with the caller's standard input, output and error and
// waits for its end. Returns its exit code (128 + signal when killed). Throws
// std::system_error when it cannot be started.
int RunProgram(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs);

}  // namespace vx8::platform
