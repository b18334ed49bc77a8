/*
 * Moves the process into new network and mount namespaces and brings up loopback. It mounts
 * private tmpfs file systems on /dev/shm and on a fresh temporary folder, then publishes that
 * folder in VX8_ROOT and VX8_EVENT_LOG for children to inherit.
 */
#include "BenchSandbox.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vx8::bench {
namespace {

[[noreturn]] void Fail(const std::string& aWhat) {
  throw std::runtime_error(aWhat + ": " + std::strerror(errno));
}

void BringUpLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail("socket");
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // errno is saved before close, which may overwrite it, so the message names the ioctl's failure.
  const int error = errno;
  ::close(fd);
  if (!up) {
    errno = error;
    Fail("bringing up lo");
  }
}

}  // namespace

TSandbox::TSandbox() {
  if (::geteuid() != 0) {
    throw std::runtime_error(
        "the benchmark runs in a network namespace of its own and needs root (run it with sudo)");
  }
  // A new network namespace starts with loopback down, hence BringUpLoopback below; making /
  // private keeps the tmpfs mounts from propagating to the host.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    Fail("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  }
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("mount(/, MS_PRIVATE)");
  }
  if (::mount("vx8bench", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    Fail("mount(tmpfs, /dev/shm)");
  }
  BringUpLoopback();

  std::string pattern = (std::filesystem::temp_directory_path() / "vx8bench.XXXXXX").string();
  // mkdtemp creates the folder on the real file system, replacing the Xs in place; the tmpfs is
  // then mounted over it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    Fail("mkdtemp");
  }
  FRoot = pattern;
  // Its files live in this namespace only: whatever way the benchmark ends, they go with it.
  if (::mount("vx8bench", FRoot.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0) {
    Fail("mount(tmpfs, " + FRoot.string() + ")");
  }
  ::setenv("VX8_ROOT", FRoot.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no threads yet
  ::setenv("VX8_EVENT_LOG", (FRoot / "events.log").c_str(), 1);
}

// A detached unmount succeeds even with files still open; the emptied folder is then removed.
TSandbox::~TSandbox() {
  ::umount2(FRoot.c_str(), MNT_DETACH);
  ::rmdir(FRoot.c_str());
}

}  // namespace vx8::bench
