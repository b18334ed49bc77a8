#pragma once
// Bytes on their way to a side that takes them a part at a time (a socket, a port). The front
// is handed out until the side has taken it; bytes taken are dropped from the front once
// enough of them gather, so a queue that never quite empties holds what waits plus at most
// that much. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx8 {

class TRelayQueue {
 public:
  static constexpr std::size_t DefaultTakenKeptAtMost = std::size_t{64} * 1024;

  explicit TRelayQueue(std::size_t aTakenKeptAtMost = DefaultTakenKeptAtMost)
      : FTakenKeptAtMost(aTakenKeptAtMost) {}

  void Append(std::span<const std::uint8_t> aBytes);
  // The bytes still waiting, oldest first.
  [[nodiscard]] std::span<const std::uint8_t> Waiting() const {
    return std::span(FBytes).subspan(FStart);
  }
  [[nodiscard]] std::size_t Size() const { return FBytes.size() - FStart; }
  [[nodiscard]] bool Empty() const { return Size() == 0; }
  // The first aCount waiting bytes were taken (at most Size()).
  void Consume(std::size_t aCount);
  void Clear();
  // Bytes held, taken ones not yet dropped included.
  [[nodiscard]] std::size_t Held() const { return FBytes.size(); }

 private:
  std::size_t FTakenKeptAtMost;
  std::vector<std::uint8_t> FBytes;
  std::size_t FStart = 0;  // where the waiting bytes begin in FBytes
};

}  // namespace vx8
