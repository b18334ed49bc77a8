/*
 * Spawns child programs with their output in a log file and an environment merged with extras, and
 * tracks each one until it is reaped. A started pid sits in a table of atomic slots from Remember
 * until Running, Stop or Kill reaps it and calls Forget. That lets the handler set by
 * StopChildrenOnSignals send SIGTERM to the children still recorded. CPUSeconds and Memory read
 * /proc for any pid.
 */
#include "BenchProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace vx8::bench {
namespace {

using namespace std::chrono_literals;

// The children that run, for the signal handler: a slot holds a pid or 0.
std::array<std::atomic<pid_t>, 1024> gChildren{};

// Claims the first slot holding 0 by compare-and-swap, so two threads never take one slot; with
// all 1024 slots taken the pid goes unrecorded.
void Remember(pid_t aPid) {
  for (auto& slot : gChildren) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, aPid)) {
      return;
    }
  }
}

void Forget(pid_t aPid) {
  for (auto& slot : gChildren) {
    pid_t expected = aPid;
    if (slot.compare_exchange_strong(expected, 0)) {
      return;
    }
  }
}

// Sends SIGTERM to each recorded child without waiting, then restores the default action and
// raises the signal again, so the process still ends as that signal would end it.
extern "C" void StopChildrenAndEnd(int aSignal) {
  for (auto& slot : gChildren) {
    const pid_t pid = slot.load();
    if (pid > 0) {
      ::kill(pid, SIGTERM);
    }
  }
  ::signal(aSignal, SIG_DFL);
  ::raise(aSignal);
}

// A file that cannot be opened gives an empty string, which CPUSeconds reports as a process that
// is gone.
std::string ReadText(const std::filesystem::path& aPath) {
  std::ifstream file(aPath);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TProcess::TProcess(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
                   const std::filesystem::path& aLog, const TEnvironment& aExtra)
    : FLog(aLog) {
  // argv points into words; the program path serves both as argv[0] and as the path spawned, with
  // no PATH search.
  std::vector<std::string> words{aProgram.string()};
  words.insert(words.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  // Inherited variables whose name is also in aExtra are dropped and the extras appended after
  // them, so inherited HOME=/a with {HOME, /b} leaves only HOME=/b.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : aExtra) {
      replaced = replaced || key == name;
    }
    if (!replaced) {
      variables.push_back(text);
    }
  }
  for (const auto& [key, value] : aExtra) {
    variables.push_back(key + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout appends to aLog (created 0644 when absent), and stderr
  // duplicates stdout, so both streams land in the same log.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, aLog.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int error = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start " + aProgram.string() + ": " + std::strerror(error));
  }
  Remember(FPid);
}

TProcess::~TProcess() {
  if (FPid > 0) {
    Stop(5s);
  }
}

bool TProcess::Running() {
  if (FPid <= 0) {
    return false;
  }
  int status = 0;
  // waitpid with WNOHANG returns the pid only once the child has ended, and that call reaps it;
  // any other result counts as still running.
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    Forget(FPid);
    FPid = -1;
    return false;
  }
  return true;
}

bool TProcess::WaitForLog(const std::string& aText, std::chrono::milliseconds aLimit) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Log().find(aText) != std::string::npos) {
      return true;
    }
    if (!Running()) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string TProcess::Log() const {
  return ReadText(FLog);
}

// Returns 0 s when nothing runs; otherwise the time from the SIGTERM to the reap, including any
// SIGKILL after aGrace.
std::chrono::duration<double> TProcess::Stop(std::chrono::milliseconds aGrace) {
  const auto started = std::chrono::steady_clock::now();
  if (FPid <= 0) {
    return 0s;
  }
  ::kill(FPid, SIGTERM);
  const auto deadline = started + aGrace;
  int status = 0;
  // Polled every 1 ms, so the returned duration is accurate to about a millisecond.
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  Forget(FPid);
  FPid = -1;
  return std::chrono::steady_clock::now() - started;
}

// The blocking waitpid means that on return the child is reaped and the kernel has closed its
// descriptors.
void TProcess::Kill() {
  if (FPid <= 0) {
    return;
  }
  ::kill(FPid, SIGKILL);
  int status = 0;
  ::waitpid(FPid, &status, 0);
  Forget(FPid);
  FPid = -1;
}

void StopChildrenOnSignals() {
  struct sigaction action {};
  action.sa_handler = StopChildrenAndEnd;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(number, &action, nullptr);
  }
}

double CPUSeconds(pid_t aPid) {
  // Field 3 starts two characters after the last ')', found with rfind because the name may hold
  // ')'. utime and stime, fields 14 and 15, count clock ticks, so 150 plus 50 at 100 ticks per
  // second give 2.0 s.
  const std::string text = ReadText("/proc/" + std::to_string(aPid) + "/stat");
  // The command name in parentheses may hold spaces; the fields after it are plain.
  const auto close = text.rfind(')');
  if (text.empty() || close == std::string::npos) {
    throw std::runtime_error("process " + std::to_string(aPid) + " is gone");
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) {
      utime = std::stoull(field);
    } else if (number == 15) {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TMemory Memory(pid_t aPid) {
  const auto folder = std::filesystem::path("/proc") / std::to_string(aPid);
  TMemory memory;
  // VmRSS and VmHWM are given in kB; keys absent from the file leave their fields at 0.
  std::istringstream lines(ReadText(folder / "status"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    std::uint64_t value = 0;
    words >> key >> value;
    if (key == "VmRSS:") {
      memory.RSSKiB = value;
    } else if (key == "VmHWM:") {
      memory.HWMKiB = value;
    } else if (key == "Threads:") {
      memory.Threads = static_cast<unsigned>(value);
    }
  }
  std::error_code error;
  // Each entry under fd is one open descriptor; an error stops the count where it is.
  for (auto it = std::filesystem::directory_iterator(folder / "fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++memory.Descriptors;
  }
  return memory;
}

}  // namespace vx8::bench
