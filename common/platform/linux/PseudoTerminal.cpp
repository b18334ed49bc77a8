/*
 * Creates a raw-mode pseudo-terminal pair, keeps the slave's path for others to open, and
 * exchanges bytes through the master end. Write pushes bytes without blocking and may drop some,
 * and Read blocks until data arrives or a wakeup comes. Interrupt writes to an eventfd that Read
 * watches. The eventfd is never read back, so after one Interrupt every later Read also returns
 * empty at once.
 */
#include "platform/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vx8::platform {
namespace {

[[noreturn]] void ThrowErrno(const char* aOperation) {
  throw std::system_error(errno, std::generic_category(), aOperation);
}

// Closes the descriptors gathered so far when construction fails half-way.
struct TDescriptors {
  int Master = -1;
  int Slave = -1;
  int Wakeup = -1;
  ~TDescriptors() {
    for (int fd : {Master, Slave, Wakeup}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
};

}  // namespace

std::unique_ptr<TPseudoTerminal> TPseudoTerminal::Open() {
  TDescriptors fds;
  // The master is non-blocking: Write stops when the queue is full, and Read waits in poll instead
  // of in read.
  fds.Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fds.Master < 0) {
    ThrowErrno("posix_openpt");
  }
  // grantpt and unlockpt must succeed before the slave can be opened.
  if (::grantpt(fds.Master) != 0) {
    ThrowErrno("grantpt");
  }
  if (::unlockpt(fds.Master) != 0) {
    ThrowErrno("unlockpt");
  }
  std::array<char, 128> name{};
  if (::ptsname_r(fds.Master, name.data(), name.size()) != 0) {
    ThrowErrno("ptsname_r");
  }
  // The slave stays open for the terminal's lifetime, so the master end does not see a hangup
  // while no other process has the slave open.
  fds.Slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fds.Slave < 0) {
    ThrowErrno("open pty slave");
  }
  termios settings{};
  if (::tcgetattr(fds.Slave, &settings) != 0) {
    ThrowErrno("tcgetattr");
  }
  ::cfmakeraw(&settings);
  if (::tcsetattr(fds.Slave, TCSANOW, &settings) != 0) {
    ThrowErrno("tcsetattr");
  }
  fds.Wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fds.Wakeup < 0) {
    ThrowErrno("eventfd");
  }
  std::unique_ptr<TPseudoTerminal> terminal(
      new TPseudoTerminal(fds.Master, fds.Slave, fds.Wakeup, name.data()));
  // The descriptors are cleared so that TDescriptors' destructor does not close what the terminal
  // now owns.
  fds.Master = fds.Slave = fds.Wakeup = -1;  // owned by the terminal now
  return terminal;
}

TPseudoTerminal::TPseudoTerminal(int aMaster, int aSlave, int aWakeup, std::string aSlavePath)
    : FMaster(aMaster), FSlave(aSlave), FWakeup(aWakeup), FSlavePath(std::move(aSlavePath)) {}

TPseudoTerminal::~TPseudoTerminal() {
  ::close(FWakeup);
  ::close(FSlave);
  ::close(FMaster);
}

std::size_t TPseudoTerminal::Write(std::span<const std::uint8_t> aBytes) {
  std::size_t written = 0;
  while (written < aBytes.size()) {
    // Returns how much was accepted. For example, 1000 bytes with room for 600 returns 600 and
    // drops the other 400.
    const ssize_t rc = ::write(FMaster, aBytes.data() + written, aBytes.size() - written);
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;  // the queue is full: the rest is dropped
      }
      ThrowErrno("write pty master");
    }
    written += static_cast<std::size_t>(rc);
  }
  return written;
}

std::vector<std::uint8_t> TPseudoTerminal::Read() {
  std::array<pollfd, 2> fds{pollfd{FMaster, POLLIN, 0}, pollfd{FWakeup, POLLIN, 0}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowErrno("poll pty master");
    }
    // The wakeup is checked before the master, so an Interrupt wins over pending data.
    if ((fds[1].revents & POLLIN) != 0) {
      return {};
    }
    std::vector<std::uint8_t> bytes(4096);
    // Reads at most 4096 bytes per call, so a larger burst is returned over several calls.
    const ssize_t rc = ::read(FMaster, bytes.data(), bytes.size());
    if (rc < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      ThrowErrno("read pty master");
    }
    bytes.resize(static_cast<std::size_t>(rc));
    if (!bytes.empty()) {
      return bytes;
    }
  }
}

void TPseudoTerminal::Interrupt() {
  const std::uint64_t one = 1;
  // Fails with EAGAIN only when the counter cannot grow further, and then the event is already
  // set.
  if (::write(FWakeup, &one, sizeof one) < 0 && errno != EAGAIN) {
    ThrowErrno("write eventfd");
  }
}

}  // namespace vx8::platform
