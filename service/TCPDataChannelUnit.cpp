/*
 * Implements the data channel over its own asio context and TCP socket, held behind Impl. Connect
 * resolves the host for IPv4 and runs an asynchronous connect for at most the timeout; it then
 * sets no-delay and switches the socket to non-blocking. Flush and Receive use only non-blocking
 * writes and reads, stopping at would-block. Outgoing frames gather in FOut and incoming bytes
 * pass through FReassembler; Disconnect empties both.
 */
#include "TCPDataChannelUnit.h"

#include <asio.hpp>

namespace vx8 {
struct TTCPDataChannel::Impl {
  asio::io_context Context;
  asio::ip::tcp::socket Socket{Context};
};

TTCPDataChannel::TTCPDataChannel() : FImpl(std::make_unique<Impl>()) {}

TTCPDataChannel::~TTCPDataChannel() = default;

bool TTCPDataChannel::Connect(const std::string& aHost, std::uint16_t aPort,
                              std::chrono::milliseconds aTimeout) {
  // Any earlier connection is dropped first, together with its queued or half-received data.
  Disconnect();
  asio::error_code error;
  asio::ip::tcp::resolver resolver(FImpl->Context);
  const auto endpoints = resolver.resolve(asio::ip::tcp::v4(), aHost, std::to_string(aPort),
                                          asio::ip::resolver_base::numeric_service, error);
  if (error || endpoints.empty()) {
    return false;
  }
  bool connected = false;
  asio::async_connect(
      FImpl->Socket, endpoints,
      [&](const asio::error_code& result, const asio::ip::tcp::endpoint&) { connected = !result; });
  // restart is needed because an earlier run left the context stopped; run_for returns once the
  // connect handler has run or the timeout has passed.
  FImpl->Context.restart();
  FImpl->Context.run_for(aTimeout);
  if (!FImpl->Context.stopped()) {
    // Closing the socket cancels the connect, and run() lets its handler finish with an error, so
    // connected stays false.
    FImpl->Socket.close(error);  // the time is over: abandon the attempt
    FImpl->Context.run();
  }
  if (!connected) {
    FImpl->Socket.close(error);
    return false;
  }
  FImpl->Socket.set_option(asio::ip::tcp::no_delay(true), error);
  FImpl->Socket.non_blocking(true, error);
  // The result is the outcome of the non-blocking switch, the last call to set error.
  return !error;
}

void TTCPDataChannel::Disconnect() {
  asio::error_code ignored;
  if (FImpl->Socket.is_open()) {
    FImpl->Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    FImpl->Socket.close(ignored);
  }
  FOut.Clear();
  FReassembler.Reset();
}

bool TTCPDataChannel::Connected() const {
  return FImpl->Socket.is_open();
}

int TTCPDataChannel::Descriptor() const {
  return FImpl->Socket.is_open() ? FImpl->Socket.native_handle() : -1;
}

void TTCPDataChannel::QueueFrame(std::span<const std::uint8_t> aPayload) {
  FOut.Append(TCPFrameHeader(aPayload.size()));
  FOut.Append(aPayload);
}

bool TTCPDataChannel::Flush() {
  while (!FOut.Empty()) {
    asio::error_code error;
    const auto waiting = FOut.Waiting();
    const std::size_t written =
        FImpl->Socket.write_some(asio::buffer(waiting.data(), waiting.size()), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      // A full socket buffer ends the loop with bytes still queued; true is returned and the rest
      // waits for writability.
      break;
    }
    if (error) {
      Disconnect();
      return false;
    }
    FOut.Consume(written);
  }
  return true;
}

bool TTCPDataChannel::Receive(const std::function<void(std::span<const std::uint8_t>)>& aSink,
                              std::size_t aMaxBytes) {
  std::array<std::uint8_t, 16384> buffer{};
  std::vector<std::uint8_t> payload;
  std::size_t taken = 0;
  while (taken < aMaxBytes) {
    asio::error_code error;
    const std::size_t got = FImpl->Socket.read_some(
        asio::buffer(buffer.data(), std::min(buffer.size(), aMaxBytes - taken)), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      break;
    }
    if (error || got == 0) {  // the converter closed the connection, or it broke
      Disconnect();
      return false;
    }
    taken += got;
    if (!FReassembler.Feed(std::span(buffer.data(), got))) {
      Disconnect();  // a broken stream: the next cycle connects anew
      return false;
    }
    // All complete payloads are delivered before the next read.
    while (FReassembler.Next(payload)) {
      aSink(payload);
    }
  }
  return true;
}

}  // namespace vx8
