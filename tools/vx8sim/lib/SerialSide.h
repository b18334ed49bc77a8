#pragma once
// The serial side of one interface (RS-232 or RS-485) of a simulated converter, shared by the
// faces that carry its data (USB data commands, TCP 1338/1339).
//
// What the PC sends (Send) goes out on the serial line; what the line hands back waits in a
// queue until a face takes it (Take). The line either echoes every byte (the default) or is
// bridged to a pseudo-terminal, so that a person can play the device on the other end.
// Every member is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vx8::platform {
class TPseudoTerminal;
}

namespace vx8::sim {

class TSerialSide {
 public:
  // The most bytes that wait for the PC; further bytes from the line are dropped, as a
  // converter's full buffer would drop them.
  static constexpr std::size_t QueueLimit = 1U << 20U;

  TSerialSide();
  ~TSerialSide();
  TSerialSide(const TSerialSide&) = delete;
  TSerialSide& operator=(const TSerialSide&) = delete;

  // Bytes from the PC for the serial line.
  void Send(std::span<const std::uint8_t> aBytes);
  // Takes up to aMax of the bytes waiting for the PC, oldest first.
  std::vector<std::uint8_t> Take(std::size_t aMax);
  [[nodiscard]] std::size_t Pending() const;
  // Runs aCallback, on the thread that queued them, whenever bytes have been queued for the
  // PC (a face wakes its I/O thread with it). Replaces an earlier callback; empty: none.
  void SetOnReceived(std::function<void()> aCallback);

  // From now on the line is a new pseudo-terminal instead of the echo; returns the slave's
  // path. Raises std::system_error when no pseudo-terminal can be had.
  std::string BridgeToPty();

  // Every byte the PC has sent, for tests.
  [[nodiscard]] std::uint64_t BytesSent() const;

 private:
  void Queue(std::span<const std::uint8_t> aBytes);

  mutable std::mutex FMutex;
  std::deque<std::uint8_t> FToPC;
  std::function<void()> FOnReceived;
  std::uint64_t FBytesSent = 0;
  std::unique_ptr<platform::TPseudoTerminal> FPty;
  std::thread FPtyReader;
};

}  // namespace vx8::sim
