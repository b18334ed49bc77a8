#pragma once
// The two enumerations that name a converter's link and serial interface, and their texts.
// The texts are the only external form of the values (pairing files, JSON commands, the
// manager's grid); a text is turned back into a value by exact, case-sensitive comparison.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx8 {

enum class TVX8Communication : std::uint8_t { USB = 0, Ethernet = 1 };
enum class TVX8Interface : std::uint8_t { RS232 = 0, RS485 = 1 };

std::string_view VX8CommunicationText(TVX8Communication aValue);
std::string_view VX8InterfaceText(TVX8Interface aValue);

// How the add/edit dialog offers the link types.
std::string_view VX8CommunicationCaption(TVX8Communication aValue);

std::optional<TVX8Communication> VX8CommunicationFromText(std::string_view aText);
std::optional<TVX8Interface> VX8InterfaceFromText(std::string_view aText);

}  // namespace vx8
