/*
 * Gives the tests a user program's end of a local port as one non-blocking descriptor: OpenDevice
 * opens a device path and ConnectPipe connects a Unix stream socket, each returning null when that
 * fails, and the destructor closes the descriptor. Write, Read and RoundTrip wait with poll in
 * short steps against their own time limits. Every write goes through WriteSome, so one object
 * serves both a socket and a terminal. RandomBytes gives repeatable data for these exchanges from
 * a seed.
 */
#include "UserPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace vx8::test {

std::unique_ptr<TUserPort> TUserPort::OpenDevice(const std::filesystem::path& aPath) {
  // O_NONBLOCK keeps every read and write from blocking, since poll does the waiting; O_NOCTTY
  // keeps a terminal device from becoming the test's controlling terminal.
  const int fd = ::open(aPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  return fd < 0 ? nullptr : std::unique_ptr<TUserPort>(new TUserPort(fd));
}

std::unique_ptr<TUserPort> TUserPort::ConnectPipe(const std::filesystem::path& aPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A longer path is cut to fit, and the last byte stays zero from the empty initialiser, so the
  // name is always terminated.
  std::strncpy(address.sun_path, aPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TUserPort>(new TUserPort(fd));
}

TUserPort::~TUserPort() {
  ::close(FFd);
}

long TUserPort::WriteSome(const std::uint8_t* aData, std::size_t aSize) {
  // MSG_NOSIGNAL makes a vanished peer an error return instead of a signal; a terminal descriptor
  // answers ENOTSOCK and is written with write instead.
  const ssize_t sent = ::send(FFd, aData, aSize, MSG_NOSIGNAL);
  if (sent < 0 && errno == ENOTSOCK) {
    return ::write(FFd, aData, aSize);
  }
  return sent;
}

bool TUserPort::RoundTrip(const std::vector<std::uint8_t>& aData,
                          std::chrono::milliseconds aLimit) {
  std::vector<std::uint8_t> back;
  std::size_t written = 0;
  std::array<std::uint8_t, 65536> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  // Stops once as many bytes came back as were sent, or at the deadline; the final whole-content
  // comparison fails on missing or different bytes, and empty aData returns true at once.
  while (back.size() < aData.size() && std::chrono::steady_clock::now() < deadline) {
    // Reading is always watched, so echoed bytes are drained while sending; room to write is asked
    // for only while bytes remain unsent.
    pollfd wait{FFd, static_cast<short>(POLLIN | (written < aData.size() ? POLLOUT : 0)), 0};
    ::poll(&wait, 1, 100);
    if ((wait.revents & POLLOUT) != 0) {
      const long n =
          WriteSome(aData.data() + written, std::min<std::size_t>(aData.size() - written, 4096));
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      }
    }
    if ((wait.revents & POLLIN) != 0) {
      const ssize_t n = ::read(FFd, buffer.data(), buffer.size());
      if (n > 0) {
        back.insert(back.end(), buffer.begin(), buffer.begin() + n);
      }
    }
  }
  return back == aData;
}

bool TUserPort::Write(const std::vector<std::uint8_t>& aData) {
  std::size_t written = 0;
  while (written < aData.size()) {
    pollfd wait{FFd, POLLOUT, 0};
    // Each wait for room lasts up to five seconds; a timeout or poll error ends the write with
    // false.
    if (::poll(&wait, 1, 5000) <= 0) {
      return false;
    }
    const long n = WriteSome(aData.data() + written, aData.size() - written);
    // EAGAIN only means no room right now: nothing is counted and the loop waits again.
    if (n < 0 && errno != EAGAIN) {
      return false;
    }
    written += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  return true;
}

std::vector<std::uint8_t> TUserPort::Read(std::size_t aCount, std::chrono::milliseconds aLimit) {
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 65536> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  // At the deadline it returns what came, possibly fewer than aCount bytes or none.
  while (got.size() < aCount && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{FFd, POLLIN, 0};
    ::poll(&wait, 1, 50);
    if ((wait.revents & POLLIN) != 0) {
      // Never asks for more than is still missing, so the result never exceeds aCount.
      const ssize_t n = ::read(FFd, buffer.data(), std::min(buffer.size(), aCount - got.size()));
      if (n > 0) {
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
      }
    }
  }
  return got;
}

std::vector<std::uint8_t> RandomBytes(std::size_t aCount, unsigned aSeed) {
  // The same seed always gives the same bytes; each byte is the low eight bits of one draw.
  std::mt19937 random(aSeed);
  std::vector<std::uint8_t> bytes(aCount);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

}  // namespace vx8::test
