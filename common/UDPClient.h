#pragma once
// A UDP client for one exchange call: bound to a fresh local port, talking to one peer only
// (datagrams from any other sender are never delivered to it). Not shared between threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vx8 {

class TUDPClient {
 public:
  // Resolves aHost (IPv4). A host that does not resolve gives a client whose every send
  // fails; no exception. Throws std::system_error when no socket can be had at all.
  TUDPClient(const std::string& aHost, std::uint16_t aPort,
             std::chrono::milliseconds aReceiveTimeout);
  ~TUDPClient();
  TUDPClient(const TUDPClient&) = delete;
  TUDPClient& operator=(const TUDPClient&) = delete;

  // Sends one datagram; false on any error.
  bool Send(std::span<const std::uint8_t> aDatagram);
  // Receives one datagram into aBuffer (a longer one is cut to the buffer), waiting at most
  // the receive time limit; the datagram's length, or nothing on time-out or error.
  std::optional<std::size_t> Receive(std::span<std::uint8_t> aBuffer);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace vx8
