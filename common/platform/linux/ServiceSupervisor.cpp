// The pidfile supervisor of the service facility, for systems without systemd.
//
// RunDir()/<unit>.pid holds one line "<pid> <start time> <phase>": the service's process, its
// start time in clock ticks after boot (/proc/<pid>/stat, field 22; a reused pid has another)
// and its phase, "starting" (written by the starter before the program runs), "running"
// (written by the service when it is ready) or "stopping" (written by the stopper, or by the
// service when it begins to stop). Start and stop run under the lock RunDir()/<unit>.lock;
// the reports of the service take no lock, so a stopper that holds it never blocks them.

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "Paths.h"
#include "platform/FileLock.h"
#include "platform/TrustedFile.h"
#include "platform/linux/Descriptor.h"
#include "platform/linux/ServiceBackends.h"
#include "platform/linux/SystemdUnit.h"

extern char** environ;

namespace vx8::platform::detail {
namespace {

using namespace std::chrono_literals;

constexpr const char* PhaseStarting = "starting";
constexpr const char* PhaseRunning = "running";
constexpr const char* PhaseStopping = "stopping";

struct TPidRecord {
  int Pid = 0;
  std::uint64_t StartTime = 0;
  std::string Phase;
};

[[noreturn]] void Fail(int aError, const std::string& aWhat) {
  throw std::system_error(aError, std::generic_category(), aWhat);
}

std::filesystem::path PidFile(const std::string& aUnit) {
  return paths::RunDir() / (aUnit + ".pid");
}

// The start time of a living process (not a zombie); nothing when there is none of that pid.
std::optional<std::uint64_t> ProcessStartTime(int aPid) {
  const auto path = "/proc/" + std::to_string(aPid) + "/stat";
  TDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    return std::nullopt;
  }
  std::array<char, 1024> buffer{};
  ssize_t got = -1;
  do {
    got = ::read(fd.Get(), buffer.data(), buffer.size() - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return std::nullopt;
  }
  // The command name in parentheses may hold anything; the fields follow its last ')'.
  const std::string text(buffer.data(), static_cast<std::size_t>(got));
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") {
    return std::nullopt;
  }
  std::string skipped;
  for (int field = 4; field < 22 && fields >> skipped; ++field) {
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) {
    return std::nullopt;
  }
  return start;
}

std::optional<TPidRecord> ReadPidFile(const std::string& aUnit) {
  const auto text = ReadTrustedFile(PidFile(aUnit), 256);
  if (!text) {
    return std::nullopt;
  }
  std::istringstream line(*text);
  TPidRecord record;
  if (!(line >> record.Pid >> record.StartTime >> record.Phase) || record.Pid <= 0) {
    return std::nullopt;
  }
  return record;
}

void WritePidFile(const std::string& aUnit, const TPidRecord& aRecord) {
  EnsureDirectory(paths::RunDir(), 0755);
  WriteFileAtomically(paths::RunDir(), aUnit + ".pid",
                      std::to_string(aRecord.Pid) + " " + std::to_string(aRecord.StartTime) + " " +
                          aRecord.Phase + "\n");
}

// Removes the pidfile when it still names aPid.
void RemovePidFile(const std::string& aUnit, int aPid) {
  const auto record = ReadPidFile(aUnit);
  if (record && record->Pid == aPid) {
    ::unlink(PidFile(aUnit).c_str());
  }
}

bool IsAlive(const TPidRecord& aRecord) {
  const auto start = ProcessStartTime(aRecord.Pid);
  return start && *start == aRecord.StartTime;
}

// The pidfile's record when it names a living process.
std::optional<TPidRecord> LiveRecord(const std::string& aUnit) {
  auto record = ReadPidFile(aUnit);
  if (record && IsAlive(*record)) {
    return record;
  }
  return std::nullopt;
}

std::optional<TPidRecord> OwnRecord() {
  const int self = static_cast<int>(::getpid());
  const auto start = ProcessStartTime(self);
  if (!start) {
    return std::nullopt;
  }
  return TPidRecord{self, *start, {}};
}

// Start and stop of one service exclude each other, across processes too. Bounded, so a hung
// holder cannot block its followers for ever.
std::unique_ptr<TFileLock> LockService(const std::string& aUnit) {
  EnsureDirectory(paths::RunDir(), 0755);
  auto lock = TFileLock::Acquire(paths::RunDir() / (aUnit + ".lock"), TFileLock::TMode::Exclusive,
                                 std::chrono::seconds(2 * ServiceStopSeconds), 0600);
  if (!lock) {
    Fail(EBUSY, "flock " + aUnit + ".lock");
  }
  return lock;
}

// The caller's environment with the unit's assignments, without the variables through which
// systemd talks to its services (they would point at a caller's manager).
std::vector<std::string> ServiceEnvironment(const std::vector<std::string>& aAssignments) {
  const auto nameOf = [](const std::string& aEntry) { return aEntry.substr(0, aEntry.find('=')); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto name = nameOf(text);
    bool replaced =
        name == "NOTIFY_SOCKET" || name.starts_with("LISTEN_") || name.starts_with("WATCHDOG_");
    for (const auto& assignment : aAssignments) {
      replaced = replaced || nameOf(assignment) == name;
    }
    if (!replaced) {
      environment.push_back(text);
    }
  }
  environment.insert(environment.end(), aAssignments.begin(), aAssignments.end());
  return environment;
}

// A descriptor as a standard one of the child (between fork and exec: system calls only).
void Install(int aFd, int aTarget) {
  if (aFd == aTarget) {
    ::fcntl(aFd, F_SETFD, 0);
  } else {
    ::dup2(aFd, aTarget);
  }
}

// Starts aArgv detached from the caller: in a session of its own, as the child of an
// intermediate process that ends at once (so the service is nobody's child to reap), with
// aInput and aOutput as its standard descriptors, "/" as its folder and every signal at its
// default. aRecord runs with the new pid before the program is executed (the child waits for
// it); when aRecord throws, the child ends without running the program. Returns once the
// program runs, or throws with the error of execve.
void SpawnDetached(std::vector<std::string> aArgv, std::vector<std::string> aEnvironment,
                   int aInput, int aOutput, const std::function<void(int)>& aRecord) {
  const auto argv = ArgumentPointers(aArgv);
  const auto envp = ArgumentPointers(aEnvironment);
  std::array<int, 2> report{};  // child -> caller: the pid, then execve's error if any
  std::array<int, 2> go{};      // caller -> child: one byte once the pid is recorded
  if (::pipe2(report.data(), O_CLOEXEC) != 0) {
    Fail(errno, "pipe2");
  }
  TDescriptor reportRead(report[0]);
  TDescriptor reportWrite(report[1]);
  if (::pipe2(go.data(), O_CLOEXEC) != 0) {
    Fail(errno, "pipe2");
  }
  TDescriptor goRead(go[0]);
  TDescriptor goWrite(go[1]);

  // No handler of the caller may run in the children before they reset the signals.
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t middle = ::fork();
  if (middle == 0) {
    // Between fork and execve only async-signal-safe calls.
    ::close(reportRead.Get());
    ::close(goWrite.Get());
    if (::setsid() < 0) {
      ::_exit(126);
    }
    const pid_t child = ::fork();
    if (child < 0) {
      ::_exit(126);
    }
    if (child > 0) {
      const ssize_t written = ::write(reportWrite.Get(), &child, sizeof child);
      ::_exit(written == sizeof child ? 0 : 126);
    }
    char byte = 0;
    ssize_t got = -1;
    do {
      got = ::read(goRead.Get(), &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
      ::_exit(126);
    }
    struct sigaction initial {};
    initial.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
      ::sigaction(signal, &initial, nullptr);
    }
    Install(aInput, 0);
    Install(aOutput, 1);
    Install(aOutput, 2);
    // Descriptors that a library opened without O_CLOEXEC do not reach the service either.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir("/") != 0) {
      ::_exit(126);
    }
    ::umask(022);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportWrite.Get(), &error, sizeof error);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (middle < 0) {
    Fail(forkError, "fork");
  }
  reportWrite.Close();
  goRead.Close();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = -1;
  ssize_t got = -1;
  do {
    got = ::read(reportRead.Get(), &child, sizeof child);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof child || child <= 0) {
    Fail(ECHILD, "fork " + aArgv.front());
  }
  aRecord(static_cast<int>(child));  // on a throw the child reads end of file and ends
  if (::write(goWrite.Get(), "x", 1) != 1) {
    Fail(errno, "write");
  }
  goWrite.Close();
  int error = 0;
  do {
    got = ::read(reportRead.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof error) {
    Fail(error, "execve " + aArgv.front());
  }
}

// Waits until the recorded process has ended, at most until aDeadline.
bool WaitForEnd(const TPidRecord& aRecord, int aPidFd,
                std::chrono::steady_clock::time_point aDeadline) {
  for (;;) {
    if (!IsAlive(aRecord)) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        aDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (aPidFd >= 0) {
      // Readable once the process has ended.
      pollfd wait{aPidFd, POLLIN, 0};
      ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 10ms));
    }
  }
}

bool SendSignal(const TPidRecord& aRecord, int aPidFd, int aSignal) {
  const long rc = aPidFd >= 0 ? ::syscall(SYS_pidfd_send_signal, aPidFd, aSignal, nullptr, 0U)
                              : ::kill(aRecord.Pid, aSignal);
  if (rc != 0 && errno != ESRCH) {
    Fail(errno, "kill " + std::to_string(aRecord.Pid));
  }
  return rc == 0;
}

}  // namespace

std::vector<char*> ArgumentPointers(std::vector<std::string>& aWords) {
  std::vector<char*> pointers;
  pointers.reserve(aWords.size() + 1);
  for (auto& word : aWords) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

std::uint32_t SupervisorState(const std::string& aUnit) {
  const auto record = LiveRecord(aUnit);
  if (!record) {
    return ServiceStateStopped;
  }
  if (record->Phase == PhaseRunning) {
    return ServiceStateRunning;
  }
  if (record->Phase == PhaseStopping) {
    return ServiceStateStopPending;
  }
  return ServiceStateStartPending;
}

std::optional<int> SupervisorPid(const std::string& aUnit) {
  if (const auto record = LiveRecord(aUnit)) {
    return record->Pid;
  }
  return std::nullopt;
}

void SupervisorStart(const std::string& aUnit) {
  const auto lock = LockService(aUnit);
  if (LiveRecord(aUnit)) {
    return;
  }
  const auto unitFile = paths::SystemdUnitDir() / (aUnit + ".service");
  // The unit names the program that runs as root: only a file that root (or this account)
  // wrote and nobody else may change is followed.
  const auto text = ReadTrustedFile(unitFile, 65536);
  if (!text) {
    Fail(EPERM, "untrusted unit file " + unitFile.string());
  }
  const auto exec = ParseSystemdUnit(*text);
  if (exec.Argv.empty() || !std::filesystem::path(exec.Argv.front()).is_absolute()) {
    Fail(ENOEXEC, "no absolute ExecStart= in " + unitFile.string());
  }

  TDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input.Valid()) {
    Fail(errno, "open /dev/null");
  }
  const auto logFile = paths::RunDir() / (aUnit + ".log");
  TDescriptor output(
      ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!output.Valid()) {
    Fail(errno, "open " + logFile.string());
  }
  int started = 0;
  try {
    SpawnDetached(exec.Argv, ServiceEnvironment(exec.Environment), input.Get(), output.Get(),
                  [&](int aPid) {
                    const auto start = ProcessStartTime(aPid);
                    if (!start) {
                      Fail(ESRCH, "/proc/" + std::to_string(aPid) + "/stat");
                    }
                    WritePidFile(aUnit, {aPid, *start, PhaseStarting});
                    started = aPid;
                  });
  } catch (...) {
    if (started != 0) {
      RemovePidFile(aUnit, started);
    }
    throw;
  }
}

void SupervisorStop(const std::string& aUnit) {
  std::error_code error;
  if (!std::filesystem::exists(paths::RunDir(), error)) {
    return;  // never started here
  }
  const auto lock = LockService(aUnit);
  auto record = ReadPidFile(aUnit);
  if (!record) {
    return;
  }
  // Holding the process by a pidfd, signals cannot reach a later process of the same pid.
  TDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, record->Pid, 0U)));
  if (!IsAlive(*record)) {
    RemovePidFile(aUnit, record->Pid);
    return;
  }
  record->Phase = PhaseStopping;
  WritePidFile(aUnit, *record);
  if (SendSignal(*record, process.Get(), SIGTERM) &&
      !WaitForEnd(*record, process.Get(),
                  std::chrono::steady_clock::now() + std::chrono::seconds(ServiceStopSeconds))) {
    SendSignal(*record, process.Get(), SIGKILL);
    if (!WaitForEnd(*record, process.Get(), std::chrono::steady_clock::now() + 10s)) {
      Fail(ETIMEDOUT, "stop " + aUnit + ".service (pid " + std::to_string(record->Pid) + ")");
    }
  }
  RemovePidFile(aUnit, record->Pid);
}

void SupervisorReportReady(const std::string& aUnit) {
  try {
    auto self = OwnRecord();
    if (!self) {
      return;
    }
    const auto recorded = LiveRecord(aUnit);
    if (recorded && (recorded->Pid != self->Pid || recorded->Phase == PhaseStopping)) {
      return;  // another instance runs, or a stop has begun already
    }
    self->Phase = PhaseRunning;
    WritePidFile(aUnit, *self);
  } catch (const std::exception&) {
  }
}

void SupervisorReportStopping(const std::string& aUnit) {
  try {
    auto recorded = LiveRecord(aUnit);
    if (recorded && recorded->Pid == static_cast<int>(::getpid()) &&
        recorded->Phase != PhaseStopping) {
      recorded->Phase = PhaseStopping;
      WritePidFile(aUnit, *recorded);
    }
  } catch (const std::exception&) {
  }
}

void SupervisorReportStopped(const std::string& aUnit) {
  try {
    RemovePidFile(aUnit, static_cast<int>(::getpid()));
  } catch (const std::exception&) {
  }
}

}  // namespace vx8::platform::detail
