#pragma once
// The simulated HID bus: which devices are plugged in, under which hidraw number.
//
// A device plugged in gets the lowest free number, as hidraw hands them out; a re-plugged
// converter comes back under a number above every number given so far, so its old path then
// leads nowhere (or, once another device is plugged in, to that other device). Paths read
// "sim:/hidraw<number>". Every member is safe to call from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HidSimProtocol.h"
#include "SimUSBDevice.h"

namespace vx8::sim {

struct THidBusSlot {
  unsigned Number = 0;
  std::uint64_t PlugID = 0;  // one per plug-in: a re-plugged device has a new one
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
  std::uint16_t ReportLength = 0;
  TSimUSBDevice* Device = nullptr;  // nullptr: some other HID device (a keyboard, say)

  [[nodiscard]] std::string Path() const;
};

class TSimHidBus {
 public:
  std::string Plug(TSimUSBDevice& aDevice);
  // Another maker's HID device: it answers nothing and counts the reports it is sent.
  std::string PlugForeign(std::uint16_t aVendorID, std::uint16_t aProductID,
                          std::uint16_t aReportLength = 65);
  // Unplugs aDevice and plugs it in again under a fresh number; returns the new path.
  std::string Replug(TSimUSBDevice& aDevice);
  void Unplug(TSimUSBDevice& aDevice);
  void Unplug(const std::string& aPath);

  // "" when aDevice is not plugged in.
  [[nodiscard]] std::string PathOf(const TSimUSBDevice& aDevice) const;
  [[nodiscard]] std::vector<hidsim::THidSimDevice> List() const;
  [[nodiscard]] std::optional<THidBusSlot> Find(const std::string& aPath) const;
  [[nodiscard]] bool Plugged(std::uint64_t aPlugID) const;

  void NoteOpen();
  // Devices opened (any path, whether it led to a device or not).
  [[nodiscard]] std::size_t Opens() const;

  void NoteForeignReport();
  // Reports sent to foreign devices: the PC side must check a path's device before talking.
  [[nodiscard]] std::size_t ForeignReports() const;

 private:
  std::string Insert(THidBusSlot aSlot, bool aFresh);

  mutable std::mutex FMutex;
  std::vector<THidBusSlot> FSlots;  // by number
  std::uint64_t FNextPlugID = 1;
  unsigned FNextFresh = 0;  // above every number given so far
  std::size_t FForeignReports = 0;
  std::size_t FOpens = 0;
};

}  // namespace vx8::sim
