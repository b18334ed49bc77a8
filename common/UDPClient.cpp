#include "UDPClient.h"

#include <asio.hpp>

namespace vx8 {

struct TUDPClient::Impl {
  asio::io_context Context;
  asio::ip::udp::socket Socket{Context};
  bool Connected = false;
  std::chrono::milliseconds Timeout{};
};

TUDPClient::TUDPClient(const std::string& aHost, std::uint16_t aPort,
                       std::chrono::milliseconds aReceiveTimeout)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->Timeout = aReceiveTimeout;
  FImpl->Socket.open(asio::ip::udp::v4());
  asio::error_code error;
  asio::ip::udp::resolver resolver(FImpl->Context);
  const auto endpoints = resolver.resolve(asio::ip::udp::v4(), aHost, std::to_string(aPort),
                                          asio::ip::resolver_base::numeric_service, error);
  if (error || endpoints.empty()) {
    return;
  }
  // Connecting the socket makes the kernel drop datagrams from any other sender.
  FImpl->Socket.connect(*endpoints.begin(), error);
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
  std::optional<std::size_t> result;
  FImpl->Socket.async_receive(asio::buffer(aBuffer.data(), aBuffer.size()),
                              [&](const asio::error_code& error, std::size_t length) {
                                if (!error) {
                                  result = length;
                                }
                              });
  FImpl->Context.restart();
  FImpl->Context.run_for(FImpl->Timeout);
  if (!FImpl->Context.stopped()) {
    FImpl->Socket.cancel();
    FImpl->Context.run();  // let the cancelled receive finish before aBuffer goes away
  }
  return result;
}

}  // namespace vx8
