/*
 * Makes, parses and prints 128-bit GUIDs whose 16 bytes are kept in the order their hex digits
 * appear in the braced 8-4-4-4-12 text.
 */
#include "GUIDUnit.h"

#include <random>

namespace vx8 {
namespace {

// Text positions of the hyphens inside the braces.
constexpr std::array<std::size_t, 4> kHyphens = {9, 14, 19, 24};
// Two braces, 32 hex digits and four hyphens.
constexpr std::size_t kTextLength = 38;

int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') {
    return aChar - '0';
  }
  if (aChar >= 'a' && aChar <= 'f') {
    return aChar - 'a' + 10;
  }
  if (aChar >= 'A' && aChar <= 'F') {
    return aChar - 'A' + 10;
  }
  return -1;
}

bool IsHyphenPosition(std::size_t aPosition) {
  for (auto hyphen : kHyphens) {
    if (hyphen == aPosition) {
      return true;
    }
  }
  return false;
}

}  // namespace

TGUID TGUID::NewGUID() {
  // One generator per thread, seeded once from std::random_device, so threads share no generator
  // state.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  TGUID guid;
  for (std::size_t i = 0; i < guid.Bytes.size(); i += 8) {
    const std::uint64_t value = generator();
    for (std::size_t k = 0; k < 8; ++k) {
      // Each 64-bit draw fills eight bytes, lowest byte first.
      guid.Bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
  }
  guid.Bytes[6] = static_cast<std::uint8_t>((guid.Bytes[6] & 0x0FU) | 0x40U);  // version 4
  // The top two bits of byte 8 become binary 10.
  guid.Bytes[8] = static_cast<std::uint8_t>((guid.Bytes[8] & 0x3FU) | 0x80U);  // variant
  return guid;
}

std::optional<TGUID> TGUID::FromText(std::string_view aText) {
  if (aText.size() != kTextLength || aText.front() != '{' || aText.back() != '}') {
    return std::nullopt;
  }
  TGUID guid;
  std::size_t byte = 0;
  // Walks positions 1 to 36; the fixed hyphen positions leave exactly 32 digits, so byte ends at
  // 16.
  for (std::size_t i = 1; i + 1 < kTextLength;) {
    if (IsHyphenPosition(i)) {
      if (aText[i] != '-') {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    const int high = HexValue(aText[i]);
    const int low = HexValue(aText[i + 1]);
    if (high < 0 || low < 0 || IsHyphenPosition(i + 1)) {
      return std::nullopt;
    }
    guid.Bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return guid;
}

std::string TGUID::ToText() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text positions 9, 14, 19 and 24, matching
    // kHyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kHex[Bytes[i] >> 4U]);
    text.push_back(kHex[Bytes[i] & 0x0FU]);
  }
  text.push_back('}');
  return text;
}

}  // namespace vx8
