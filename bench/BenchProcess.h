#pragma once
// The programs a benchmark starts (the service, the simulator, socat), and what /proc says
// about a running process: CPU time and memory.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vx8::bench {

class TProcess {
 public:
  using TEnvironment = std::vector<std::pair<std::string, std::string>>;

  // Starts aProgram with aArgs (no shell) and this process's environment plus aExtra; its
  // standard output and error go to aLog. Throws std::runtime_error when it cannot start.
  TProcess(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
           const std::filesystem::path& aLog, const TEnvironment& aExtra = {});
  // Stops it when it still runs.
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return FPid; }
  [[nodiscard]] bool Running();
  // Waits until the log holds aText; false after aLimit or when the process ended first.
  bool WaitForLog(const std::string& aText, std::chrono::milliseconds aLimit);
  [[nodiscard]] std::string Log() const;
  // SIGTERM, then SIGKILL after aGrace; the time it took to end.
  std::chrono::duration<double> Stop(std::chrono::milliseconds aGrace = std::chrono::seconds(20));
  // SIGKILL, as a crash ends it, and waits until it is gone (its descriptors closed).
  void Kill();

 private:
  pid_t FPid = -1;
  std::filesystem::path FLog;
};

// From now on an interrupt or a termination request (SIGINT, SIGTERM, SIGHUP) stops every
// process started through TProcess before this one ends.
void StopChildrenOnSignals();

// User plus system CPU time of the whole process (all its threads, ended ones included), from
// /proc/<pid>/stat, in seconds; resolution one clock tick (10 ms). Throws when it is gone.
double CPUSeconds(pid_t aPid);

struct TMemory {
  std::uint64_t RSSKiB = 0;  // VmRSS: resident now
  std::uint64_t HWMKiB = 0;  // VmHWM: the most ever resident
  unsigned Threads = 0;
  unsigned Descriptors = 0;
};
TMemory Memory(pid_t aPid);

}  // namespace vx8::bench
