/*
 * Computes one grid row for a pairing from its item and a status. The port image reflects only
 * whether the service holds a handle; the ping image follows a chain of checks: port opened by a
 * program, info contact, then the interface's connection count. The texts come from the item, and
 * the tech number and the interface's settings are added only while info contact is up.
 */
#include "DevicesStringGridUnit.h"

#include <cstdint>

#include "VX8ClassesUnit.h"
#include "platform/TextCodec.h"

namespace vx8 {
namespace {

int PingImage(const TVX8Item& aItem, const TVX8Status& aStatus) {
  // A port opened by a program decides the image alone, by the data channel's state, before info
  // contact is looked at.
  if (aStatus.VCPOpenedByUser != 0) {
    return aStatus.DataConnected != 0 ? ConnectedImageIndex : DisconnectedImageIndex;
  }
  if (aStatus.InfoConnected == 0) {
    return RedLightImageIndex;
  }
  // The connection count, read as a signed number: below 0 it is no count at all.
  const std::uint32_t raw = aItem.VX8Interface() == TVX8Interface::RS232
                                ? aStatus.VX8Config.RS232Count
                                : aStatus.VX8Config.RS485Count;
  // The cast keeps the bits: a stored 0xFFFFFFFF becomes -1 and shows the red light, like no info
  // contact.
  const auto count = static_cast<std::int32_t>(raw);
  if (count == 0) {
    return GreenLightImageIndex;
  }
  return count > 0 ? YellowLightImageIndex : RedLightImageIndex;
}

}  // namespace

TDevicesStringGridRow DevicesStringGridRow(const TVX8Item& aItem, const TVX8Status& aStatus) {
  TDevicesStringGridRow row;
  // Without a handle the ping image is hidden, whatever the rest of the status says.
  if (aStatus.CNCHandle == VX8InvalidHandle) {
    row.PingImage = NoImageIndex;
    row.PortImage = PortRedImageIndex;
  } else {
    row.PortImage = PortGreenImageIndex;
    row.PingImage = PingImage(aItem, aStatus);
  }
  const bool info = aStatus.InfoConnected != 0;
  row.VCP = aItem.VCP();
  if (info) {
    // The serial number is converted from Windows-1251 to UTF-8 for display.
    row.TechNumber = platform::Cp1251ToUtf8(aStatus.VX8Config.SerialNumber());
  }
  // The link type's text in square brackets, a space, then the item's address.
  row.CommunicationTerminal = "[" +
                              std::string(VX8CommunicationText(aItem.VX8CommunicationType())) +
                              "] " + aItem.VX8CommunicationAddress();
  row.VX8Interface = VX8InterfaceText(aItem.VX8Interface());
  if (info) {
    row.VX8Interface +=
        " (" +
        (aItem.VX8Interface() == TVX8Interface::RS232 ? aStatus.VX8Config.RS232Description()
                                                      : aStatus.VX8Config.RS485Description()) +
        ")";
  }
  return row;
}

TDevicesStringGridRow DevicesStringGridRow(const TVX8Item& aItem) {
  // Uses the item's stored copy, so the row is only as fresh as the item's last UpdateVX8Status.
  return DevicesStringGridRow(aItem, aItem.PVX8Status());
}

}  // namespace vx8
