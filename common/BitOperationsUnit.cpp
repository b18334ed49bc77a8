/*
 * Reads and writes single bits and bit ranges of a byte area; the range functions loop over the
 * single-bit ones, so they share the same bit order and bounds asserts.
 */
#include "BitOperationsUnit.h"

#include <cassert>

namespace vx8 {

bool GetBit(std::span<const std::uint8_t> aArea, std::uint16_t aBit) {
  assert(static_cast<std::size_t>(aBit / 8) < aArea.size());
  // Bit 11 lies in byte 1 at shift 3.
  return ((aArea[aBit / 8U] >> (aBit % 8U)) & 1U) != 0;
}

void SetBit(std::span<std::uint8_t> aArea, std::uint16_t aBit, bool aValue) {
  assert(static_cast<std::size_t>(aBit / 8) < aArea.size());
  const auto mask = static_cast<std::uint8_t>(1U << (aBit % 8U));
  if (aValue) {
    aArea[aBit / 8U] |= mask;
  } else {
    aArea[aBit / 8U] &= static_cast<std::uint8_t>(~mask);
  }
}

std::uint32_t GetBits(std::span<const std::uint8_t> aArea, std::uint16_t aFirst,
                      std::uint16_t aLast) {
  if (aLast < aFirst) {
    return 0;
  }
  // At most 32 bits, since bit k lands at 1U << k.
  assert(aLast - aFirst < 32);
  std::uint32_t value = 0;
  for (unsigned k = 0; k <= static_cast<unsigned>(aLast - aFirst); ++k) {
    if (GetBit(aArea, static_cast<std::uint16_t>(aFirst + k))) {
      value |= 1U << k;
    }
  }
  return value;
}

void SetBits(std::span<std::uint8_t> aArea, std::uint16_t aFirst, std::uint16_t aLast,
             std::uint32_t aValue) {
  if (aLast < aFirst) {
    return;
  }
  assert(aLast - aFirst < 32);
  for (unsigned k = 0; k <= static_cast<unsigned>(aLast - aFirst); ++k) {
    // Bit k of aValue, counting from its least significant bit, goes to bit aFirst + k.
    SetBit(aArea, static_cast<std::uint16_t>(aFirst + k), ((aValue >> k) & 1U) != 0);
  }
}

}  // namespace vx8
