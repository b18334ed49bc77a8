/*
 * Encodes and decodes the simulated HID bus messages: a header of a code byte and a 16-bit
 * little-endian body length, and the bodies of List and Open answers and GetFeature requests. The
 * List and Open codings share the same six attribute bytes: vendor ID, product ID and feature
 * report length, each 16-bit little-endian.
 */
#include "HidSimProtocol.h"

#include <algorithm>

#include "ByteOrder.h"

namespace vx8::hidsim {
namespace {

constexpr std::size_t kAttributesSize = 6;

void AppendLE16(std::vector<std::uint8_t>& aOut, std::uint16_t aValue) {
  aOut.push_back(static_cast<std::uint8_t>(aValue));
  aOut.push_back(static_cast<std::uint8_t>(aValue >> 8U));
}

void AppendAttributes(std::vector<std::uint8_t>& aOut, const THidSimDevice& aDevice) {
  AppendLE16(aOut, aDevice.VendorID);
  AppendLE16(aOut, aDevice.ProductID);
  AppendLE16(aOut, aDevice.FeatureReportLength);
}

THidSimDevice ReadAttributes(std::span<const std::uint8_t> aBytes) {
  THidSimDevice device;
  device.VendorID = ReadLE16(aBytes, 0);
  device.ProductID = ReadLE16(aBytes, 2);
  device.FeatureReportLength = ReadLE16(aBytes, 4);
  return device;
}

}  // namespace

std::vector<std::uint8_t> EncodeMessage(std::uint8_t aCode, std::span<const std::uint8_t> aBody) {
  // Cutting the body to MaxBody keeps its length within the 16-bit header field.
  const auto length = std::min(aBody.size(), MaxBody);
  std::vector<std::uint8_t> message{aCode};
  AppendLE16(message, static_cast<std::uint16_t>(length));
  message.insert(message.end(), aBody.begin(), aBody.begin() + static_cast<std::ptrdiff_t>(length));
  return message;
}

std::size_t BodyLength(std::span<const std::uint8_t, HeaderSize> aHeader) {
  // Bytes 1 and 2 of the header; byte 0 is the code.
  return ReadLE16(aHeader, 1);
}

std::vector<std::uint8_t> EncodeDeviceList(const std::vector<THidSimDevice>& aDevices) {
  std::vector<std::uint8_t> body;
  for (const auto& device : aDevices) {
    // One length byte, the path and six attribute bytes; e.g. "sim:/hidraw3" takes 19 bytes.
    const std::size_t size = 1 + device.Path.size() + kAttributesSize;
    if (device.Path.size() > 255 || body.size() + size > MaxBody) {
      // A device that does not fit is skipped, but later, shorter entries may still be added.
      continue;
    }
    body.push_back(static_cast<std::uint8_t>(device.Path.size()));
    body.insert(body.end(), device.Path.begin(), device.Path.end());
    AppendAttributes(body, device);
  }
  return body;
}

std::optional<std::vector<THidSimDevice>> DecodeDeviceList(std::span<const std::uint8_t> aBody) {
  std::vector<THidSimDevice> devices;
  std::size_t position = 0;
  while (position < aBody.size()) {
    const std::size_t pathLength = aBody[position];
    // The bytes after the length byte must hold the path and the attributes, else the whole list
    // is refused; an empty body gives an empty list.
    if (aBody.size() - position - 1 < pathLength + kAttributesSize) {
      return std::nullopt;
    }
    const auto path = aBody.subspan(position + 1, pathLength);
    // ReadAttributes reads offsets 0, 2 and 4 of the bytes that follow the path.
    THidSimDevice device = ReadAttributes(aBody.subspan(position + 1 + pathLength));
    device.Path.assign(path.begin(), path.end());
    devices.push_back(std::move(device));
    position += 1 + pathLength + kAttributesSize;
  }
  return devices;
}

std::vector<std::uint8_t> EncodeDeviceAttributes(const THidSimDevice& aDevice) {
  std::vector<std::uint8_t> body;
  AppendAttributes(body, aDevice);
  return body;
}

std::optional<THidSimDevice> DecodeDeviceAttributes(std::span<const std::uint8_t> aBody) {
  if (aBody.size() != kAttributesSize) {
    return std::nullopt;
  }
  return ReadAttributes(aBody);
}

std::vector<std::uint8_t> EncodeGetFeature(std::uint8_t aReportID, std::uint16_t aLength) {
  std::vector<std::uint8_t> body{aReportID};
  AppendLE16(body, aLength);
  return body;
}

std::optional<std::uint16_t> DecodeGetFeatureLength(std::span<const std::uint8_t> aBody) {
  if (aBody.size() != 3) {
    return std::nullopt;
  }
  // Byte 0, the report ID, is not returned.
  return ReadLE16(aBody, 1);
}

}  // namespace vx8::hidsim
