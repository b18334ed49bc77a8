/*
 * The public service facility for Linux: each call passes the name through ServiceUnitBaseName,
 * then uses systemd when the root is "/" and systemd booted the system, and otherwise the pidfile
 * supervisor, which serves only units whose file exists under SystemdUnitDir(). Queries answer
 * false, ServiceStateUnknown or nothing for a rejected name, while actions throw
 * std::system_error. Install writes the unit file before systemd reloads and enables it, and
 * remove disables the unit before unlinking the file and reloads after. The service's own reports
 * try the notification socket first and fall back to the supervisor's pidfile.
 */
#include "platform/ServiceControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "Paths.h"
#include "platform/TrustedFile.h"
#include "platform/linux/ServiceBackends.h"
#include "platform/linux/SystemdUnit.h"

extern char** environ;

namespace vx8::platform {
namespace {

using namespace detail;

// systemd runs the system, and the paths are the system's own: a relocated root is a private
// world that systemd knows nothing of, served by the supervisor.
bool UseSystemd() {
  // sd_booted() is positive only when systemd booted the system, so zero and a negative error both
  // select the supervisor.
  return paths::Root() == "/" && ::sd_booted() > 0;
}

std::filesystem::path UnitFile(const std::string& aUnit) {
  // For the base name "vx8" this gives SystemdUnitDir()/vx8.service, which is also the file the
  // supervisor reads for ExecStart=.
  return paths::SystemdUnitDir() / (aUnit + ".service");
}

std::string CheckedUnit(std::string_view aName) {
  auto unit = ServiceUnitBaseName(aName);
  // An empty result means ServiceUnitBaseName rejected aName, and actions report that as EINVAL
  // with the name quoted.
  if (unit.empty()) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "service name \"" + std::string(aName) + "\"");
  }
  return unit;
}

bool UnitFileExists(const std::string& aUnit) {
  std::error_code error;
  // The error_code overload turns a missing directory or an unreadable path into false instead of
  // an exception.
  return std::filesystem::is_regular_file(UnitFile(aUnit), error);
}

// A program started with the caller's standard input, output and error, every signal at its
// default and none blocked, no other descriptor of the caller; its pid.
pid_t Spawn(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
            const std::filesystem::path& aArgv0) {
  // argv[0] may differ from the program path: StartElevated passes pkexec's path, and RunProgram
  // passes the program itself.
  std::vector<std::string> words{aArgv0.string()};
  words.insert(words.end(), aArgs.begin(), aArgs.end());
  const auto argv = ArgumentPointers(words);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // These take effect only through the flags set below, so signals this process blocks or ignores
  // are neither blocked nor ignored in the program.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // In the child, every descriptor from 3 upward is closed, which leaves only the standard three.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // posix_spawn returns its error rather than setting errno, so rc is the code that is thrown.
  const int rc = ::posix_spawn(&pid, aProgram.c_str(), &actions, &attributes, argv.data(), environ);
  // Both objects are destroyed before the check, so a failed spawn does not leak them.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + aProgram.string());
  }
  return pid;
}

// Starts or stops an installed service with the backend that runs.
void Act(std::string_view aName, const char* aVerb, void (*aSystemd)(const std::string&),
         void (*aSupervisor)(const std::string&)) {
  const auto unit = CheckedUnit(aName);
  // Under systemd the manager reports an unknown unit itself, so only the supervisor needs the
  // file checked here.
  if (UseSystemd()) {
    aSystemd(unit);
  } else if (UnitFileExists(unit)) {
    aSupervisor(unit);
  } else {
    // The verb names the failed action in the message, for example "start vx8.service" with
    // ENOENT.
    throw std::system_error(ENOENT, std::generic_category(),
                            std::string(aVerb) + " " + unit + ".service");
  }
}

int WaitForExit(pid_t aPid) {
  int status = 0;
  // The wait is retried when a signal interrupts it, and any other error, such as ECHILD, throws.
  while (::waitpid(aPid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  // A normal exit gives its status, and a death by signal gives 128 plus the signal, so SIGKILL
  // (9) yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool ServiceInstalled(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  if (unit.empty()) {
    return false;
  }
  // A rejected name gives false here instead of throwing, so callers can probe freely.
  return UseSystemd() ? SystemdInstalled(unit) : UnitFileExists(unit);
}

std::uint32_t ServiceState(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  if (unit.empty()) {
    return ServiceStateUnknown;
  }
  if (UseSystemd()) {
    return SystemdState(unit);
  }
  // Without the unit file the supervisor does not serve the service, even if a pidfile remains.
  return UnitFileExists(unit) ? SupervisorState(unit) : ServiceStateUnknown;
}

std::optional<int> ServiceProcessId(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  if (unit.empty()) {
    return std::nullopt;
  }
  // Unlike ServiceState, this does not check for the unit file, so a supervised process whose file
  // was removed still reports its pid.
  return UseSystemd() ? SystemdMainPid(unit) : SupervisorPid(unit);
}

void InstallService(const TServiceDefinition& aDefinition) {
  const auto unit = CheckedUnit(aDefinition.Name);
  const auto text = SystemdUnitText(aDefinition);
  EnsureDirectory(paths::SystemdUnitDir(), 0755);
  // The file is written under both backends, because the supervisor reads it at each start, and
  // the atomic write keeps readers from seeing half a file.
  WriteFileAtomically(paths::SystemdUnitDir(), unit + ".service", text);
  if (UseSystemd()) {
    SystemdAfterInstall(unit);
  }
}

void RemoveService(std::string_view aName) {
  const auto unit = CheckedUnit(aName);
  const bool systemd = UseSystemd();
  // Disabling happens while the file still exists and is skipped once it is gone, so a second
  // RemoveService still succeeds.
  if (systemd && UnitFileExists(unit)) {
    SystemdBeforeRemove(unit);
  }
  // A file that is already gone counts as removed, and any other unlink error throws with the
  // path.
  if (::unlink(UnitFile(unit).c_str()) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "unlink " + UnitFile(unit).string());
  }
  if (systemd) {
    SystemdReload();
  }
}

void StartServiceNow(std::string_view aName) {
  Act(aName, "start", SystemdStart, SupervisorStart);
}

void StopServiceNow(std::string_view aName) {
  Act(aName, "stop", SystemdStop, SupervisorStop);
}

void ReportServiceReady(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  // A delivered notification means systemd supervises this process, so the pidfile is left alone.
  // Under systemd without a socket nothing is reported at all.
  if (!unit.empty() && !SystemdNotify("READY=1") && !UseSystemd()) {
    SupervisorReportReady(unit);
  }
}

void ReportServiceStopping(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  if (!unit.empty() && !SystemdNotify("STOPPING=1") && !UseSystemd()) {
    SupervisorReportStopping(unit);
  }
}

void ReportServiceStopped(std::string_view aName) {
  const auto unit = ServiceUnitBaseName(aName);
  // Here the presence of NOTIFY_SOCKET alone decides whether systemd supervises this process.
  // SystemdNotify leaves the variable set, so it is still visible at this point.
  if (!unit.empty() && std::getenv("NOTIFY_SOCKET") == nullptr && !UseSystemd()) {
    SupervisorReportStopped(unit);
  }
}

bool HasAdministratorRights() {
  // The effective uid is checked, so a setuid-root program counts as an administrator.
  return ::geteuid() == 0;
}

void StartElevated(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs) {
  // Only the system's own copy: the search path is the user's to change.
  std::filesystem::path pkexec;
  // The first of the two fixed paths that is executable is used.
  for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec"}) {
    if (::access(candidate, X_OK) == 0) {
      pkexec = candidate;
      break;
    }
  }
  if (pkexec.empty()) {
    throw std::system_error(ENOENT, std::generic_category(), "pkexec");
  }
  std::vector<std::string> args{aProgram.string()};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  // pkexec must stay this process's child: it works only for a living parent.
  const pid_t pid = Spawn(pkexec, args, pkexec);
  // The detached thread only reaps pkexec so that it does not linger as a zombie, and its exit
  // status is discarded.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int RunProgram(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs) {
  // This blocks until the program ends, and a spawn failure throws before any wait.
  return WaitForExit(Spawn(aProgram, aArgs, aProgram));
}

}  // namespace vx8::platform
