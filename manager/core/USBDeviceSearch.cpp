/*
 * Enumerates USB converters of any product ID, asks each for its identification text, and keeps
 * those that answer, titled by IDTitle.
 */
#include "USBDeviceSearch.h"

#include "ExchangeUSBWindowsUnit.h"
#include "IDReadUtilityUnit.h"

namespace vx8 {

std::vector<TFoundUSBDevice> SearchUSBDevices() {
  std::vector<USB_CONN_INFO> devices;
  USBEnumDevices(USBAnyProductIDSigned, devices);
  std::vector<TFoundUSBDevice> found;
  for (auto& device : devices) {
    std::string text;
    // A failed read skips the device without a message; the checksum flag set by the enumeration
    // is passed on to the read.
    if (!USBReadID(device.ciTechNumber, device.ciPID, device.ciPath, text, device.ciCheckSum)) {
      continue;
    }
    found.push_back({IDTitle(text), device.ciTechNumber, device.ciPID, device.ciPath});
  }
  return found;
}

}  // namespace vx8
