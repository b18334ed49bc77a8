#pragma once
// Small helpers of the tests: a private root folder for the system's paths, and child
// processes with their output.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vx8::test {

// A fresh folder that VX8_ROOT points at while the object lives; removed afterwards.
class TScratchRoot {
 public:
  TScratchRoot();
  ~TScratchRoot();
  TScratchRoot(const TScratchRoot&) = delete;
  TScratchRoot& operator=(const TScratchRoot&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// A program started with arguments (no shell); its standard output and error go to a file
// that Output() reads (with aSeparateErrors, the standard error to one of its own that
// ErrorOutput() reads). The destructor kills a child that still runs.
class TChildProcess {
 public:
  TChildProcess(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs,
                bool aSeparateErrors = false);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return FPid; }
  // Exit code (128 + signal for a killed child), or -1 when it has not ended in time.
  int Wait(std::chrono::milliseconds aTimeout = std::chrono::seconds(60));
  void Kill(int aSignal);
  [[nodiscard]] std::string Output() const;
  [[nodiscard]] std::string ErrorOutput() const;
  // Waits until the output holds aText; false after aTimeout or when the child ended first.
  bool WaitForOutput(const std::string& aText,
                     std::chrono::milliseconds aTimeout = std::chrono::seconds(20));

 private:
  pid_t FPid = -1;
  int FStatus = -1;
  std::filesystem::path FOutput;
  std::filesystem::path FErrorOutput;  // empty: standard error goes to FOutput
};

// Runs a program to its end and returns its exit code and output.
struct TRunResult {
  int ExitCode;
  std::string Output;
};
TRunResult Run(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs);
// The same with standard output and standard error kept apart.
struct TSplitRunResult {
  int ExitCode;
  std::string Output;
  std::string ErrorOutput;
};
TSplitRunResult RunSplit(const std::filesystem::path& aProgram,
                         const std::vector<std::string>& aArgs);

// How many times a long-running check repeats: once in the test command, aLongRounds when
// VX8_LONG_TESTS is set (the long variants, run on demand by scripts/long-tests.sh).
int Rounds(int aLongRounds);
[[nodiscard]] bool LongTests();

// The folder of the product's programs and of the tests' own helpers.
std::filesystem::path BinDir();
std::filesystem::path TestBinDir();

}  // namespace vx8::test
