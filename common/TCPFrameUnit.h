#pragma once
// The data frames of a converter's TCP channel: a 4-byte little-endian length and the payload,
// in both directions; an empty frame is a keep-alive. The reassembler takes the bytes as they
// arrive, split or merged in any way, and gives back every payload in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx8 {

inline constexpr std::size_t TCPFrameHeaderSize = 4;
inline constexpr std::size_t TCPMaxFrameFromPC = 2048;
// A longer frame from a converter means the stream is broken.
inline constexpr std::size_t TCPMaxFrameFromConverter = std::size_t{64} * 1024;

// The header of a frame carrying aPayloadSize bytes.
std::array<std::uint8_t, TCPFrameHeaderSize> TCPFrameHeader(std::size_t aPayloadSize);
// Appends the frame of aPayload to aOut.
void AppendTCPFrame(std::vector<std::uint8_t>& aOut, std::span<const std::uint8_t> aPayload);

class TFrameReassembler {
 public:
  // Takes arrived bytes; false (and the reassembler stays broken) when a frame announces more
  // than TCPMaxFrameFromConverter bytes.
  bool Feed(std::span<const std::uint8_t> aBytes);
  // Moves the payload of the next complete frame into aPayload; keep-alives are skipped.
  // False when no complete frame waits.
  bool Next(std::vector<std::uint8_t>& aPayload);
  [[nodiscard]] bool Broken() const { return FBroken; }
  [[nodiscard]] std::size_t Buffered() const { return FBuffer.size() - FStart; }
  void Reset();

 private:
  std::vector<std::uint8_t> FBuffer;
  std::size_t FStart = 0;    // where the next frame begins in FBuffer
  std::size_t FChecked = 0;  // where the first header not yet checked begins
  bool FBroken = false;
};

}  // namespace vx8
