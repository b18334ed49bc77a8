/*
 * Writes a buffer through a descriptor that may fill up, which the port endpoints share: it waits
 * for room when the queue is full, but gives up once no room appears within the stall limit.
 */
#include "platform/linux/Descriptor.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vx8::platform::detail {

std::size_t WriteWithStallLimit(int aFd, std::span<const std::uint8_t> aData, bool aSocket,
                                std::chrono::milliseconds aStall) {
  std::size_t done = 0;
  while (done < aData.size()) {
    const auto rest = aData.subspan(done);
    const ssize_t n = aSocket ? ::send(aFd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(aFd, rest.data(), rest.size());
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte write, or any error other than a full queue, ends the loop and the caller gets
    // the partial count.
    if (n == 0 || errno != EAGAIN) {
      break;
    }
    pollfd wait{aFd, POLLOUT, 0};
    int rc = 0;
    do {
      // The stall limit starts again after each bit of progress, so a slow reader that keeps
      // taking bytes is never cut off.
      rc = ::poll(&wait, 1, static_cast<int>(aStall.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      break;
    }
  }
  return done;
}

}  // namespace vx8::platform::detail
