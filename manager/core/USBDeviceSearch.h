#pragma once
// The manager's search for converters attached by USB: every converter the bus lists that
// answers its identification request, with the title the selection list shows. Shared by the
// desktop manager's search button and `vx8ctl usb`. Runs exchanges: call it off any thread
// that must stay responsive only if waiting a few hundred milliseconds per silent device is
// acceptable there.

#include <cstdint>
#include <string>
#include <vector>

namespace vx8 {

struct TFoundUSBDevice {
  std::string Title;       // IDTitle of the identification text
  std::string TechNumber;  // as the device reported it (may be empty)
  std::uint16_t PID = 0;
  std::string Path;
};

// In tech-number order; converters whose identification request fails are left out.
std::vector<TFoundUSBDevice> SearchUSBDevices();

}  // namespace vx8
