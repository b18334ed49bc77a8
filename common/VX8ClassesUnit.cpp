/*
 * Maps the link and interface enumerations to their fixed texts and back. Each reverse lookup
 * tries every value in turn against its forward text, so only an exact, case-sensitive match
 * yields a value.
 */
#include "VX8ClassesUnit.h"

namespace vx8 {

std::string_view VX8CommunicationText(TVX8Communication aValue) {
  return aValue == TVX8Communication::USB ? "USB" : "Ethernet";
}

std::string_view VX8InterfaceText(TVX8Interface aValue) {
  return aValue == TVX8Interface::RS232 ? "RS-232" : "RS-485";
}

std::string_view VX8CommunicationCaption(TVX8Communication aValue) {
  return aValue == TVX8Communication::USB ? "USB (HID)" : "Ethernet (TCP/IP и UDP/IP)";
}

// Any other text, for example "usb" or "Ethernet " with a trailing space, gives nullopt.
std::optional<TVX8Communication> VX8CommunicationFromText(std::string_view aText) {
  for (auto value : {TVX8Communication::USB, TVX8Communication::Ethernet}) {
    if (aText == VX8CommunicationText(value)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<TVX8Interface> VX8InterfaceFromText(std::string_view aText) {
  for (auto value : {TVX8Interface::RS232, TVX8Interface::RS485}) {
    if (aText == VX8InterfaceText(value)) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace vx8
