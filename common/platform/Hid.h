#pragma once
// HID devices: the list of present devices and feature-report exchange with one of them.
//
// Two backends, chosen on every call by the environment: with VX8_HID_SIM set, the simulated
// HID bus at that Unix socket (HidSimProtocol.h); otherwise the system's real devices (Linux:
// hidraw nodes). Callers run unchanged against both.
//
// Errors: every failure of the system (or of the bus) raises std::system_error with the error
// captured at the failing call and the operation's name, for example ENOENT or ENODEV when
// the device is not (or no longer) there, EACCES when it may not be opened. Nothing is
// logged.
//
// Blocking: Enumerate and Open return after a few system calls (or one bus round trip).
// SetFeature and GetFeature block for one control transfer of the device (or one bus round
// trip, at most 5 s); the device's answer time is the device's own.
//
// Threads: the free functions may be called from any thread. One THidDevice is used by one
// thread at a time; different objects, also for the same path, are independent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vx8::platform {

struct THidDeviceInfo {
  std::string Path;  // what Open takes; UTF-8
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
};

// The present HID devices, in the system's order (for hidraw: by node number).
std::vector<THidDeviceInfo> HidEnumerate();

class THidDevice {
 public:
  virtual ~THidDevice() = default;
  THidDevice(const THidDevice&) = delete;
  THidDevice& operator=(const THidDevice&) = delete;

  // Opens aPath for reading and writing. Never returns nullptr.
  static std::unique_ptr<THidDevice> Open(const std::string& aPath);

  // Vendor and product ID of the device behind the open handle.
  [[nodiscard]] virtual std::uint16_t VendorID() const = 0;
  [[nodiscard]] virtual std::uint16_t ProductID() const = 0;
  // The length of the device's longest feature report, its report ID byte included (as
  // Windows' FeatureReportByteLength); 0 when it has none. Raises when the device's report
  // descriptor cannot be read or is malformed.
  [[nodiscard]] virtual std::size_t FeatureReportLength() = 0;
  // Discards input reports that the device has queued for the PC.
  virtual void FlushQueue() = 0;
  // Sends a feature report: aReport[0] is the report ID (0 when the device uses none), the
  // whole span is sent.
  virtual void SetFeature(std::span<const std::uint8_t> aReport) = 0;
  // Fetches a feature report: aReport[0] holds the report ID asked for; on return aReport
  // holds the report from byte 0 on. Returns the number of bytes received (at most
  // aReport.size()).
  virtual std::size_t GetFeature(std::span<std::uint8_t> aReport) = 0;

 protected:
  THidDevice() = default;
};

}  // namespace vx8::platform
