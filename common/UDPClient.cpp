#include "UDPClient.h"

#include <asio.hpp>

#include "platform/Poll.h"

namespace vx8 {
namespace {

// Sockets need an I/O context, but a client never runs one: it waits on its socket alone.
// One context for all clients keeps a client down to its socket. It is never destroyed, so a
// client of a thread still running at exit does not outlive it.
asio::io_context& SharedContext() {
  static auto* const context = new asio::io_context;
  return *context;
}

std::optional<asio::ip::udp::endpoint> Resolve(const std::string& aHost, std::uint16_t aPort) {
  asio::error_code error;
  const auto address = asio::ip::make_address_v4(aHost, error);
  if (!error) {
    return asio::ip::udp::endpoint(address, aPort);
  }
  asio::ip::udp::resolver resolver(SharedContext());
  const auto endpoints = resolver.resolve(asio::ip::udp::v4(), aHost, std::to_string(aPort),
                                          asio::ip::resolver_base::numeric_service, error);
  if (error || endpoints.empty()) {
    return std::nullopt;
  }
  return endpoints.begin()->endpoint();
}

}  // namespace

struct TUDPClient::Impl {
  asio::ip::udp::socket Socket{SharedContext()};
  bool Connected = false;
  std::chrono::milliseconds Timeout{};
};

TUDPClient::TUDPClient(const std::string& aHost, std::uint16_t aPort,
                       std::chrono::milliseconds aReceiveTimeout)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->Timeout = aReceiveTimeout;
  FImpl->Socket.open(asio::ip::udp::v4());
  FImpl->Socket.non_blocking(true);
  const auto peer = Resolve(aHost, aPort);
  if (!peer) {
    return;
  }
  // Connecting the socket makes the kernel drop datagrams from any other sender.
  asio::error_code error;
  FImpl->Socket.connect(*peer, error);
  FImpl->Connected = !error;
}

TUDPClient::~TUDPClient() = default;

bool TUDPClient::Send(std::span<const std::uint8_t> aDatagram) {
  if (!FImpl->Connected) {
    return false;
  }
  asio::error_code error;
  const auto sent = FImpl->Socket.send(asio::buffer(aDatagram.data(), aDatagram.size()), 0, error);
  return !error && sent == aDatagram.size();
}

std::optional<std::size_t> TUDPClient::Receive(std::span<std::uint8_t> aBuffer) {
  if (!FImpl->Connected) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + FImpl->Timeout;
  for (;;) {
    asio::error_code error;
    const std::size_t length =
        FImpl->Socket.receive(asio::buffer(aBuffer.data(), aBuffer.size()), 0, error);
    if (!error) {
      return length;
    }
    if (error != asio::error::would_block && error != asio::error::try_again) {
      return std::nullopt;  // a refusal reported by the peer's host, or a broken socket
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    platform::TPollItem item{.Descriptor = FImpl->Socket.native_handle(), .WantRead = true};
    platform::Poll(std::span(&item, 1), left);
  }
}

}  // namespace vx8
