#pragma once
// The one rule for local port names (VCPs). A name becomes a file name, a socket path and an
// argument of the port tool, so only names that match it ever reach any of them.

#include <string_view>

namespace vx8 {

inline constexpr std::string_view PortNamePattern = "^[A-Za-z0-9_]{1,32}$";
inline constexpr std::size_t PortNameMaxLength = 32;
// The message that names the rule wherever a name is refused.
inline constexpr std::string_view PortNameRuleMessage =
    "Имя порта может содержать только латинские буквы, цифры и знак подчёркивания "
    "(от 1 до 32 символов)";

bool IsValidPortName(std::string_view aName);

}  // namespace vx8
