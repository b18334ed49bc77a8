#pragma once
// A user program's end of a local port (the service's published pty, or socat's): single
// round trips for latency, and checked byte streams for throughput and load.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vx8::bench {

class TUserPort {
 public:
  // Opens the port (non-blocking) and makes it raw, as a serial program does; throws
  // std::runtime_error.
  explicit TUserPort(const std::filesystem::path& aPath);
  ~TUserPort();
  TUserPort(const TUserPort&) = delete;
  TUserPort& operator=(const TUserPort&) = delete;

  [[nodiscard]] int Descriptor() const { return FDescriptor; }

  // Writes aData and waits until the same bytes have come back; the time it took. Throws
  // std::runtime_error when other bytes come back or none within aLimit.
  std::chrono::nanoseconds RoundTrip(std::span<const std::uint8_t> aData,
                                     std::chrono::milliseconds aLimit);

 private:
  int FDescriptor;
};

// The same pseudo-random byte sequence for the writer and the checker of a stream.
class TByteSequence {
 public:
  explicit TByteSequence(std::uint64_t aSeed) : FState(aSeed | 1U) {}
  void Fill(std::span<std::uint8_t> aBytes);

 private:
  std::uint64_t FState;
  std::uint64_t FWord = 0;
  unsigned FLeft = 0;
};

// A stream through one port: pseudo-random bytes go out, every byte that comes back is
// checked against what went out, in order.
class TCheckedStream {
 public:
  using TClock = std::chrono::steady_clock;

  // aRate: bytes per second (0: as fast as the port takes them), in blocks of aBlock bytes
  // (a message of a serial protocol: a block goes out once its last byte is due); aLimit:
  // bytes in all (0: no limit, until StopWriting).
  TCheckedStream(TUserPort& aPort, std::uint64_t aSeed, double aRate, std::uint64_t aLimit,
                 std::size_t aBlock = 1);

  [[nodiscard]] int Descriptor() const { return FPort.Descriptor(); }
  // The poll events it waits for now.
  [[nodiscard]] short Events(TClock::time_point aNow) const;
  // When a rate-limited stream may write more (TClock::time_point::max() for none).
  [[nodiscard]] TClock::time_point NextWrite(TClock::time_point aNow) const;
  // Reads and writes what it can. Throws std::runtime_error when a byte comes back wrong or
  // the port goes away.
  void Pump(short aRevents, TClock::time_point aNow);
  // No more bytes go out; the stream is done once the rest has come back.
  void StopWriting();
  [[nodiscard]] bool Done() const;
  [[nodiscard]] std::uint64_t Written() const { return FWritten; }
  [[nodiscard]] std::uint64_t Checked() const { return FChecked; }

 private:
  [[nodiscard]] std::uint64_t Allowed(TClock::time_point aNow) const;

  TUserPort& FPort;
  const double FRate;
  std::uint64_t FLimit;
  const std::size_t FBlock;
  TClock::time_point FStart;
  TByteSequence FOutSequence;
  TByteSequence FCheckSequence;
  std::vector<std::uint8_t> FOut;
  std::size_t FOutStart = 0;
  std::uint64_t FWritten = 0;
  std::uint64_t FChecked = 0;
  bool FStopped = false;
  std::vector<std::uint8_t> FIn;
  std::vector<std::uint8_t> FExpected;
};

// Runs the streams until every one is done; with aWriteFor, they write for that long and
// then stop. Throws std::runtime_error when a stream fails or no byte moves for aStallLimit.
void RunStreams(std::span<TCheckedStream* const> aStreams,
                std::optional<std::chrono::milliseconds> aWriteFor,
                std::chrono::milliseconds aStallLimit = std::chrono::seconds(20));

}  // namespace vx8::bench
