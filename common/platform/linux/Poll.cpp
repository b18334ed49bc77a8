/*
 * Waits on a set of descriptors with poll. Each item's WantRead and WantWrite become poll events,
 * and the results come back as Readable, Writable and HungUp. TWakeEvent wraps a non-blocking
 * eventfd that can be one such descriptor: Set wakes a waiter and Clear resets it.
 */
#include "platform/Poll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace vx8::platform {

int Poll(std::span<TPollItem> aItems, std::chrono::milliseconds aTimeout) {
  std::vector<pollfd> fds(aItems.size());
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    auto& item = aItems[i];
    // Results are cleared first, so every flag is false if poll throws.
    item.Readable = item.Writable = item.HungUp = false;
    fds[i].fd = item.Descriptor;
    fds[i].events =
        static_cast<short>((item.WantRead ? POLLIN : 0) | (item.WantWrite ? POLLOUT : 0));
  }
  // The deadline is fixed once, so a retry after EINTR waits only for the time left. A negative
  // aTimeout waits with no limit (-1).
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  int ready = 0;
  for (;;) {
    int timeout = -1;
    if (aTimeout.count() >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready >= 0 || errno != EINTR) {
      break;
    }
  }
  if (ready < 0) {
    throw std::system_error(errno, std::generic_category(), "poll");
  }
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    aItems[i].Readable = (fds[i].revents & POLLIN) != 0;
    aItems[i].Writable = (fds[i].revents & POLLOUT) != 0;
    // Error and invalid-descriptor results count as hung up as well. A negative Descriptor is
    // ignored by poll and gets no flags.
    aItems[i].HungUp = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return ready;
}

TWakeEvent::TWakeEvent() : FDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FDescriptor < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
}

TWakeEvent::~TWakeEvent() {
  ::close(FDescriptor);
}

void TWakeEvent::Set() {
  const std::uint64_t one = 1;
  // Adds 1 to the eventfd counter. Clear's read returns the counter and resets it to zero. On an
  // unset event the non-blocking read fails with EAGAIN, which is ignored.
  [[maybe_unused]] const auto written = ::write(FDescriptor, &one, sizeof one);
}

void TWakeEvent::Clear() {
  std::uint64_t value = 0;
  [[maybe_unused]] const auto got = ::read(FDescriptor, &value, sizeof value);
}

}  // namespace vx8::platform
