/*
 * Sends HID enumeration and opening to the simulator backend whenever paths names a simulator
 * socket, and to the HidRaw backend otherwise; each call checks again.
 */
#include "platform/Hid.h"

#include "Paths.h"
#include "platform/linux/HidBackends.h"

namespace vx8::platform {

std::vector<THidDeviceInfo> HidEnumerate() {
  if (const auto socket = paths::HidSimSocket()) {
    return detail::HidSimEnumerate(*socket);
  }
  return detail::HidRawEnumerate();
}

std::unique_ptr<THidDevice> THidDevice::Open(const std::string& aPath) {
  if (const auto socket = paths::HidSimSocket()) {
    return detail::HidSimOpen(*socket, aPath);
  }
  return detail::HidRawOpen(aPath);
}

}  // namespace vx8::platform
