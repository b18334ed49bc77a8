#pragma once
// Little-endian numbers in byte buffers: every number on a converter wire and in every
// shared record is little-endian, whatever the host's order.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx8 {

inline std::uint16_t ReadLE16(std::span<const std::uint8_t> aBuffer, std::size_t aOffset) {
  return static_cast<std::uint16_t>(aBuffer[aOffset] | (aBuffer[aOffset + 1] << 8U));
}

inline std::uint32_t ReadLE32(std::span<const std::uint8_t> aBuffer, std::size_t aOffset) {
  return static_cast<std::uint32_t>(aBuffer[aOffset]) |
         (static_cast<std::uint32_t>(aBuffer[aOffset + 1]) << 8U) |
         (static_cast<std::uint32_t>(aBuffer[aOffset + 2]) << 16U) |
         (static_cast<std::uint32_t>(aBuffer[aOffset + 3]) << 24U);
}

inline void WriteLE16(std::span<std::uint8_t> aBuffer, std::size_t aOffset, std::uint16_t aValue) {
  aBuffer[aOffset] = static_cast<std::uint8_t>(aValue);
  aBuffer[aOffset + 1] = static_cast<std::uint8_t>(aValue >> 8U);
}

inline void WriteLE32(std::span<std::uint8_t> aBuffer, std::size_t aOffset, std::uint32_t aValue) {
  for (std::size_t i = 0; i < 4; ++i) {
    aBuffer[aOffset + i] = static_cast<std::uint8_t>(aValue >> (8U * i));
  }
}

}  // namespace vx8
