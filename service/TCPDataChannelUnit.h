#pragma once
// The data channel of an Ethernet pairing: one TCP connection to the converter's data port
// (1338 for RS-232, 1339 for RS-485), carrying length-prefixed frames both ways. Nothing here
// waits, except Connect: frames are queued and written as far as the socket takes them, and
// arrived bytes are read as far as they go; the worker polls Descriptor() for the rest.
// Used by one thread at a time (its worker's).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "RelayQueueUnit.h"
#include "TCPFrameUnit.h"

namespace vx8 {

inline constexpr std::uint16_t RS232DataPort = 1338;
inline constexpr std::uint16_t RS485DataPort = 1339;
inline constexpr std::chrono::milliseconds TCPConnectTimeout{3000};

class TTCPDataChannel {
 public:
  TTCPDataChannel();
  ~TTCPDataChannel();
  TTCPDataChannel(const TTCPDataChannel&) = delete;
  TTCPDataChannel& operator=(const TTCPDataChannel&) = delete;

  // Connects within aTimeout; false when the host does not resolve or does not accept.
  bool Connect(const std::string& aHost, std::uint16_t aPort, std::chrono::milliseconds aTimeout);
  // Closes the connection, telling the converter; drops what was queued or half-received.
  void Disconnect();
  [[nodiscard]] bool Connected() const;
  // The socket to poll (readable: bytes arrived; writable: room for queued frames); -1 when
  // not connected.
  [[nodiscard]] int Descriptor() const;

  void QueueFrame(std::span<const std::uint8_t> aPayload);
  [[nodiscard]] std::size_t PendingOutput() const { return FOut.Size(); }
  // Writes queued bytes until the socket takes no more. False when the connection broke.
  bool Flush();
  // Reads what has arrived, at most aMaxBytes, and hands every complete payload to aSink in
  // order. False when the converter closed the connection or the stream broke.
  bool Receive(const std::function<void(std::span<const std::uint8_t>)>& aSink,
               std::size_t aMaxBytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  TRelayQueue FOut;
  TFrameReassembler FReassembler;
};

}  // namespace vx8
