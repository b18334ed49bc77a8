/*
 * Runs a loopback TCP server whose accept thread waits in poll on the listener and an eventfd,
 * starting one thread per connection. Each connection thread either sends every received byte
 * straight back, or feeds the bytes to a frame reassembler and sends each payload back through
 * AppendTCPFrame. FConnections, guarded by FMutex, pairs each descriptor with its thread so the
 * destructor can shut them down and join them.
 */
#include "EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "TCPFrameUnit.h"

namespace vx8::bench {
namespace {

// MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a short send is
// resumed, and 0 or an error gives false.
bool WriteAll(int aDescriptor, const std::uint8_t* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t written = ::send(aDescriptor, aData, aSize, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    aData += written;
    aSize -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

TEchoServer::TEchoServer(const std::string& aAddress, std::uint16_t aPort, TKind aKind)
    : FKind(aKind) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  if (::inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24U) != 127U) {
    throw std::runtime_error("not a loopback address: " + aAddress);
  }
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a later run bind the same port while old connections linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (FListener < 0 ||
      ::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListener, 1024) != 0) {
    const std::string reason = std::strerror(errno);
    if (FListener >= 0) {
      ::close(FListener);
    }
    throw std::runtime_error("echo server on " + aAddress + ":" + std::to_string(aPort) + ": " +
                             reason);
  }
  FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FAcceptor = std::thread([this] { AcceptLoop(); });
}

TEchoServer::~TEchoServer() {
  // The eventfd write wakes the accept thread, which is joined before the list is walked so no
  // connection is added meanwhile. shutdown makes each blocked recv return 0, so its thread ends
  // and is joined before its descriptor is closed.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FStop, &one, sizeof one);
  FAcceptor.join();
  std::lock_guard lock(FMutex);
  for (auto& connection : FConnections) {
    ::shutdown(connection.Descriptor, SHUT_RDWR);
  }
  for (auto& connection : FConnections) {
    connection.Thread.join();
    ::close(connection.Descriptor);
  }
  ::close(FListener);
  ::close(FStop);
}

void TEchoServer::AcceptLoop() {
  for (;;) {
    std::array<pollfd, 2> waits{{{FListener, POLLIN, 0}, {FStop, POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // A stop request wins over a pending connection in the same wake-up.
    if (waits[1].revents != 0) {
      return;
    }
    const int descriptor = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) {
      continue;
    }
    // TCP_NODELAY sends small echoes at once instead of holding them to coalesce.
    const int one = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++FAccepted;
    std::lock_guard lock(FMutex);
    FConnections.push_back({descriptor, std::thread([this, descriptor] { Serve(descriptor); })});
  }
}

void TEchoServer::Serve(int aDescriptor) const {
  std::vector<std::uint8_t> buffer(65536);
  TFrameReassembler frames;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> out;
  for (;;) {
    const ssize_t got = ::recv(aDescriptor, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return;
    }
    const auto count = static_cast<std::size_t>(got);
    if (FKind == TKind::Plain) {
      if (!WriteAll(aDescriptor, buffer.data(), count)) {
        return;
      }
      continue;
    }
    // All frames completed by this read go back in one write; a partial frame stays in the
    // reassembler until later bytes arrive.
    if (!frames.Feed(std::span(buffer.data(), count))) {
      return;  // a broken stream: the peer sees the connection end
    }
    out.clear();
    while (frames.Next(payload)) {
      AppendTCPFrame(out, payload);
    }
    if (!out.empty() && !WriteAll(aDescriptor, out.data(), out.size())) {
      return;
    }
  }
}

}  // namespace vx8::bench
