#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/linux/Descriptor.h"

extern char** environ;

namespace vx8::platform {

std::filesystem::path ExecutablePath() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::system_error(error, "readlink(/proc/self/exe)");
  }
  return path;
}

namespace {

using detail::TDescriptor;

// Spawn attributes: own process group, nothing blocked, every signal at its default action
// (the service blocks SIGTERM in its threads and ignores SIGPIPE; a tool must not inherit
// either).
class TSpawnSetup {
 public:
  TSpawnSetup(int aOutput, const std::filesystem::path& aWorkingDir) {
    posix_spawnattr_init(&FAttributes);
    posix_spawn_file_actions_init(&FActions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&FAttributes, &none);
    posix_spawnattr_setsigdefault(&FAttributes, &all);
    posix_spawnattr_setpgroup(&FAttributes, 0);
    posix_spawnattr_setflags(
        &FAttributes,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
    posix_spawn_file_actions_addopen(&FActions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&FActions, aOutput, 1);
    posix_spawn_file_actions_adddup2(&FActions, aOutput, 2);
    // Descriptors some library opened without O_CLOEXEC must not reach the tool either.
    posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
    if (!aWorkingDir.empty()) {
      posix_spawn_file_actions_addchdir_np(&FActions, aWorkingDir.c_str());
    }
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&FActions);
    posix_spawnattr_destroy(&FAttributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  const posix_spawn_file_actions_t* Actions() const { return &FActions; }
  const posix_spawnattr_t* Attributes() const { return &FAttributes; }

 private:
  posix_spawnattr_t FAttributes{};
  posix_spawn_file_actions_t FActions{};
};

// Appends what the pipe holds now; false once the pipe has reached its end or failed.
bool DrainPipe(int aFd, std::string& aOutput) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(aFd, buffer.data(), buffer.size());
    if (n > 0) {
      aOutput.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n < 0 && errno == EAGAIN;
  }
}

// Reaps the child; true when it had ended (status stored).
bool Reap(pid_t aPid, bool aBlock, int& aStatus) {
  for (;;) {
    const pid_t rc = ::waitpid(aPid, &aStatus, aBlock ? 0 : WNOHANG);
    if (rc == aPid) {
      return true;
    }
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    return false;
  }
}

}  // namespace

TToolRun RunTool(const std::vector<std::string>& aArgv, const std::filesystem::path& aWorkingDir,
                 std::chrono::milliseconds aTimeLimit) {
  TToolRun result;
  if (aArgv.empty()) {
    return result;
  }
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return result;
  }
  TDescriptor reader(ends[0]);
  TDescriptor writer(ends[1]);

  std::vector<std::string> words = aArgv;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  pid_t pid = -1;
  {
    TSpawnSetup setup(writer.Get(), aWorkingDir);
    if (::posix_spawn(&pid, argv[0], setup.Actions(), setup.Attributes(), argv.data(), environ) !=
        0) {
      return result;
    }
  }
  result.Started = true;
  writer.Close();  // the tool holds the only write end now: its end gives end of file
  ::fcntl(reader.Get(), F_SETFL, O_NONBLOCK);
  // Without pidfd (kernels before 5.3) the end of the tool is looked for every 10 ms. The
  // system call is made directly: glibc 2.36 declares its wrapper without C linkage.
  TDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));

  const auto deadline = std::chrono::steady_clock::now() + aTimeLimit;
  bool pipeOpen = true;
  int status = 0;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    std::array<pollfd, 2> waits{
        {{pipeOpen ? reader.Get() : -1, POLLIN, 0}, {process.Get(), POLLIN, 0}}};
    int timeout = static_cast<int>(std::min<long long>(left.count(), 0x7FFFFFFF));
    if (process.Get() < 0) {
      timeout = std::min(timeout, 10);
    }
    if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) {
      break;
    }
    if (pipeOpen && waits[0].revents != 0) {
      pipeOpen = DrainPipe(reader.Get(), result.Output);
    }
    if (process.Get() < 0 || waits[1].revents != 0) {
      ended = Reap(pid, false, status);
    }
  }

  if (ended) {
    // Everything the tool wrote is in the pipe by now; a descendant that keeps the pipe open
    // is not waited for.
    if (pipeOpen) {
      DrainPipe(reader.Get(), result.Output);
    }
    result.Ended = true;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    Reap(pid, true, status);
  }
  return result;
}

}  // namespace vx8::platform
