#pragma once
// Bit-field helpers over a byte area. Bit n of the area is bit (n mod 8) of byte (n div 8),
// bit 0 being the least significant bit of a byte, so a field that crosses a byte boundary
// reads like a field of a little-endian word.

#include <cstdint>
#include <span>

namespace vx8 {

bool GetBit(std::span<const std::uint8_t> aArea, std::uint16_t aBit);
void SetBit(std::span<std::uint8_t> aArea, std::uint16_t aBit, bool aValue);

// Bits aFirst..aLast as a number (bit aFirst becomes bit 0); 0 when aLast < aFirst.
// A range covers at most 32 bits.
std::uint32_t GetBits(std::span<const std::uint8_t> aArea, std::uint16_t aFirst,
                      std::uint16_t aLast);
// Bit (aFirst + k) receives bit k of aValue; higher bits of aValue are ignored; nothing
// happens when aLast < aFirst.
void SetBits(std::span<std::uint8_t> aArea, std::uint16_t aFirst, std::uint16_t aLast,
             std::uint32_t aValue);

}  // namespace vx8
