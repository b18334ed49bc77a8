/*
 * Runs the programs under test as child processes and gives each test a scratch root. TScratchRoot
 * makes a unique temporary directory and points VX8_ROOT at it. Children inherit that through
 * environ, so the root must exist before they are spawned. TChildProcess redirects stdout, and
 * stderr either with it or to a separate file, into temporary files that Output and ErrorOutput
 * reread on every call. Wait reaps the child and caches its status, which Kill and the destructor
 * consult; Run and RunSplit spawn, wait and read in one step.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace vx8::test {
namespace {

// The pid keeps names apart between concurrent test processes, and the random number keeps them
// apart within one process.
std::filesystem::path UniqueTempPath(const std::string& aPrefix) {
  std::random_device random;
  return std::filesystem::temp_directory_path() /
         (aPrefix + std::to_string(::getpid()) + "-" + std::to_string(random()));
}

}  // namespace

bool LongTests() {
  const char* value = std::getenv("VX8_LONG_TESTS");
  // An unset or empty value, or "0", all mean off.
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

int Rounds(int aLongRounds) {
  return LongTests() ? aLongRounds : 1;
}

TScratchRoot::TScratchRoot() : FPath(UniqueTempPath("vx8root-")) {
  std::filesystem::create_directories(FPath);
  ::setenv("VX8_ROOT", FPath.c_str(), 1);
}

TScratchRoot::~TScratchRoot() {
  ::unsetenv("VX8_ROOT");
  std::error_code error;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FPath, error);
}

TChildProcess::TChildProcess(const std::filesystem::path& aProgram,
                             const std::vector<std::string>& aArgs, bool aSeparateErrors)
    : FOutput(UniqueTempPath("vx8child-")),
      FErrorOutput(aSeparateErrors ? UniqueTempPath("vx8childerr-") : std::filesystem::path()) {
  std::vector<std::string> words{aProgram.string()};
  words.insert(words.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    // data() gives the mutable char* that argv needs, and the strings in words must outlive the
    // spawn call.
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, FOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (FErrorOutput.empty()) {
    // This runs after stdout is opened on the file, so stderr shares it; file actions run in the
    // order added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, FErrorOutput.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // With stdin on /dev/null, a child that reads input sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&FPid, aProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + aProgram.string());
  }
}

TChildProcess::~TChildProcess() {
  // A negative FStatus means the child has not been reaped yet, so it is killed and reaped, and no
  // child outlives the object.
  if (FStatus < 0 && FPid > 0) {
    ::kill(FPid, SIGKILL);
    Wait();
  }
  std::error_code error;
  std::filesystem::remove(FOutput, error);
  if (!FErrorOutput.empty()) {
    std::filesystem::remove(FErrorOutput, error);
  }
}

int TChildProcess::Wait(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (FStatus < 0) {
    int status = 0;
    const pid_t rc = ::waitpid(FPid, &status, WNOHANG);
    if (rc == FPid) {
      // Death by a signal maps to 128 plus its number, as shells do; for example SIGTERM (15)
      // gives 143.
      FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // On timeout FStatus stays negative, so a later Wait can still reap the child.
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return FStatus;
}

void TChildProcess::Kill(int aSignal) {
  // Once the child is reaped no signal is sent, because its pid may already belong to another
  // process.
  if (FStatus < 0) {
    ::kill(FPid, aSignal);
  }
}

namespace {

std::string FileText(const std::filesystem::path& aPath) {
  std::ifstream file(aPath);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string TChildProcess::Output() const {
  return FileText(FOutput);
}

std::string TChildProcess::ErrorOutput() const {
  return FErrorOutput.empty() ? std::string() : FileText(FErrorOutput);
}

bool TChildProcess::WaitForOutput(const std::string& aText, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(aText) != std::string::npos) {
      return true;
    }
    // A zero timeout only checks whether the child has exited. If it has, the output is read once
    // more to catch text written just before exit.
    if (Wait(std::chrono::milliseconds(0)) >= 0) {
      return Output().find(aText) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TRunResult Run(const std::filesystem::path& aProgram, const std::vector<std::string>& aArgs) {
  TChildProcess child(aProgram, aArgs);
  const int code = child.Wait();
  return {code, child.Output()};
}

TSplitRunResult RunSplit(const std::filesystem::path& aProgram,
                         const std::vector<std::string>& aArgs) {
  TChildProcess child(aProgram, aArgs, true);
  const int code = child.Wait();
  return {code, child.Output(), child.ErrorOutput()};
}

std::filesystem::path BinDir() {
  return VX8_BIN_DIR;
}
std::filesystem::path TestBinDir() {
  return std::filesystem::path(VX8_BIN_DIR).parent_path() / "testbin";
}

}  // namespace vx8::test
