#pragma once
// The simulated HID bus: how programs reach the simulator's USB converters when VX8_HID_SIM
// names the bus's Unix stream socket. The simulator serves it (tools/vx8sim), the HID
// facility's simulated backend speaks it (platform/Hid.h). Portable coding only.
//
// Every message, in both directions, is a 3-byte header (a code byte and the body's length,
// 16-bit little-endian) followed by the body. A client sends one request and reads one
// answer. An answer's code is a THidSimStatus; its body is empty unless Ok.
//
//   List        body empty. Answer: one entry per plugged device, in bus order (hidraw
//               number): path length (1 byte), path, vendor ID, product ID, feature report
//               length (16-bit each). Paths read like hidraw nodes: "sim:/hidraw3".
//   Open        body: a path. Binds the connection to that device. Answer: vendor ID,
//               product ID, feature report length (16-bit each). NoDevice when no plugged
//               device has the path.
//   Flush       discards the device's input queue (it holds nothing the PC reads).
//   SetFeature  body: the report, byte 0 the report ID. NoDevice once the device is gone.
//   GetFeature  body: report ID (1 byte), length wanted (16-bit). Answer: the report, at most
//               that long, byte 0 the report ID. NoDevice once the device is gone.
//   Close       the connection is then closed by the bus; closing it without Close does the
//               same.
//
// A device that is unplugged (or re-plugged: it comes back under a new path) answers NoDevice
// to every further request of connections opened to it, as a vanished hidraw node would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx8::hidsim {

enum class THidSimRequest : std::uint8_t {
  List = 1,
  Open = 2,
  Flush = 3,
  SetFeature = 4,
  GetFeature = 5,
  Close = 6,
};

enum class THidSimStatus : std::uint8_t {
  Ok = 0,
  NoDevice = 1,    // no such path, or the device is gone
  BadRequest = 2,  // a request the bus does not understand, or out of order
};

inline constexpr std::size_t HeaderSize = 3;
inline constexpr std::size_t MaxBody = 65535;

struct THidSimDevice {
  std::string Path;
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
  std::uint16_t FeatureReportLength = 0;
};

// A whole message: header and body. The body is cut to MaxBody.
std::vector<std::uint8_t> EncodeMessage(std::uint8_t aCode, std::span<const std::uint8_t> aBody);
// The body length that a header announces.
std::size_t BodyLength(std::span<const std::uint8_t, HeaderSize> aHeader);

// List answer bodies. Paths longer than 255 bytes, and entries beyond MaxBody, are left out.
std::vector<std::uint8_t> EncodeDeviceList(const std::vector<THidSimDevice>& aDevices);
std::optional<std::vector<THidSimDevice>> DecodeDeviceList(std::span<const std::uint8_t> aBody);

// Open answer bodies (the path is not repeated).
std::vector<std::uint8_t> EncodeDeviceAttributes(const THidSimDevice& aDevice);
std::optional<THidSimDevice> DecodeDeviceAttributes(std::span<const std::uint8_t> aBody);

// GetFeature request bodies.
std::vector<std::uint8_t> EncodeGetFeature(std::uint8_t aReportID, std::uint16_t aLength);
std::optional<std::uint16_t> DecodeGetFeatureLength(std::span<const std::uint8_t> aBody);

}  // namespace vx8::hidsim
