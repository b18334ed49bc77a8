/*
 * Puts the test process into a network namespace of its own and brings up its loopback device,
 * recording success or the reason for failure. EnterPrivateNetwork must run first;
 * InPrivateNetwork and PrivateNetworkSkipReason only read the two globals it sets, and those tests
 * use them to skip.
 */
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vx8::test {
namespace {

bool gInPrivateNetwork = false;
std::string gReason = "the test was not started in a network namespace of its own";

bool BringUpLoopback(std::string& aReason) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    aReason = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so raising UP and RUNNING keeps the rest. A new namespace's
  // loopback starts down, leaving 127.0.0.x unreachable until then.
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok) {
    aReason = std::string("bringing up lo: ") + std::strerror(errno);
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool EnterPrivateNetwork(std::string& aReason) {
  if (::unshare(CLONE_NEWNET) != 0) {
    aReason = std::string("needs root for a private network namespace (unshare: ") +
              std::strerror(errno) + ")";
    gReason = aReason;
    return false;
  }
  if (!BringUpLoopback(aReason)) {
    gReason = aReason;
    return false;
  }
  gInPrivateNetwork = true;
  return true;
}

bool InPrivateNetwork() {
  return gInPrivateNetwork;
}
const std::string& PrivateNetworkSkipReason() {
  return gReason;
}

}  // namespace vx8::test
