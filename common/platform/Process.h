#pragma once
// Process facility: facts about the running process, and running a tool to its end with its
// output captured.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vx8::platform {

// Absolute path of the running executable. Throws std::system_error when the system cannot
// tell it.
std::filesystem::path ExecutablePath();

// The outcome of one tool run.
struct TToolRun {
  bool Started = false;  // the program could be started
  bool Ended = false;    // it ended by itself within the time limit
  int ExitCode = -1;     // its exit code when Ended and it exited normally; -1 otherwise
  std::string Output;    // everything it wrote to standard output and standard error, as bytes
};

// Runs aArgv[0] (a path, not looked up in PATH) with the words aArgv as its argument vector;
// no shell ever sees them. The tool gets the caller's environment, aWorkingDir as its
// current folder (the caller's when empty), /dev/null as standard input and one pipe as
// standard output and standard error, read while it runs, so any amount of output is taken.
// It runs in a process group of its own with no signal blocked or ignored, and inherits no
// descriptor of the caller beyond those three.
//
// Blocks the calling thread until the tool has ended, or until aTimeLimit has passed: then
// the tool's whole process group is killed, reaped, and Ended stays false. Safe to call from
// any number of threads at once; each run has its own pipe and process. Never throws for the
// tool's sake: a tool that cannot be started gives Started false (an empty aArgv too).
TToolRun RunTool(const std::vector<std::string>& aArgv, const std::filesystem::path& aWorkingDir,
                 std::chrono::milliseconds aTimeLimit);

}  // namespace vx8::platform
