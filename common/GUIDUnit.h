#pragma once
// Pairing identities: 128-bit GUIDs, written as the 38-character text with braces and
// upper-case hexadecimal digits, e.g. {0F8FAD5B-D9CB-469F-A165-70867728950E}.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx8 {

struct TGUID {
  std::array<std::uint8_t, 16> Bytes{};  // in text order

  // A fresh random (version 4) GUID.
  static TGUID NewGUID();
  // Parses the braced form, ignoring letter case; nothing for any other text.
  static std::optional<TGUID> FromText(std::string_view aText);
  // The braced, upper-case form.
  [[nodiscard]] std::string ToText() const;

  auto operator<=>(const TGUID&) const = default;
};

}  // namespace vx8
