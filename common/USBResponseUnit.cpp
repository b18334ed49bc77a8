/*
 * Interprets HID answer reports for read, write and command requests. Byte 1 is the status and
 * byte 2 the length; data follows. A nonzero status gives Pending, a short report or a checksum
 * mismatch gives Broken, and anything else gives Done. Done data is a span into aReport and is
 * valid only as long as the report is.
 */
#include "USBResponseUnit.h"

#include "ExchangeFrameUnit.h"
#include "ExchangeUSBWindowsUnit.h"

namespace vx8 {
namespace {

constexpr std::size_t kStatusByte = 1;
constexpr std::size_t kLengthByte = 2;

TUSBAnswer Verdict(TUSBVerdict aVerdict) {
  return {aVerdict, {}};
}

}  // namespace

TUSBAnswer USBReadAnswer(std::span<const std::uint8_t> aReport, bool aCheckSum, std::size_t aLen) {
  // With a checksum, byte 2 carries the length and data starts at 3; without one, data starts at
  // 2.
  const std::size_t first = aCheckSum ? 3 : 2;  // the first data byte
  // With checksum the report holds the length byte, the data and the checksum byte.
  if (aLen > aReport.size() || aReport.size() - aLen < first + (aCheckSum ? 1 : 0)) {
    return Verdict(TUSBVerdict::Broken);
  }
  if (aReport[kStatusByte] != 0) {
    return Verdict(TUSBVerdict::Pending);
  }
  // The checksum covers the length byte and the data, aLen + 1 bytes starting at index 2.
  if (aCheckSum && USBChecksum(aReport.subspan(kLengthByte, aLen + 1)) != aReport[first + aLen]) {
    return Verdict(TUSBVerdict::Broken);
  }
  return {TUSBVerdict::Done, aReport.subspan(first, aLen)};
}

TUSBAnswer USBWriteAnswer(std::span<const std::uint8_t> aReport, bool aCheckSum) {
  if (aReport.size() < (aCheckSum ? 4U : 2U)) {
    return Verdict(TUSBVerdict::Broken);
  }
  if (aReport[kStatusByte] != 0) {
    return Verdict(TUSBVerdict::Pending);
  }
  // The checksum covers bytes 1 and 2 and is compared with byte 3, which is why at least 4 bytes
  // are required.
  if (aCheckSum && USBChecksum(aReport.subspan(kStatusByte, 2)) != aReport[3]) {
    return Verdict(TUSBVerdict::Broken);
  }
  return Verdict(TUSBVerdict::Done);
}

TUSBAnswer USBCommandAnswer(std::span<const std::uint8_t> aReport) {
  constexpr std::size_t first = kLengthByte + 1;
  if (aReport.size() < first) {
    return Verdict(TUSBVerdict::Broken);
  }
  const std::uint8_t status = aReport[kStatusByte];
  // USBCommandDoneStatus counts as finished, just like 0.
  if (status != 0 && status != USBCommandDoneStatus) {
    return Verdict(TUSBVerdict::Pending);
  }
  const std::size_t length = aReport[kLengthByte];
  // The length comes from the report itself (at most 255), so it is checked against the report's
  // size before the data is sliced.
  if (first + length > aReport.size()) {
    return Verdict(TUSBVerdict::Broken);  // a payload longer than the report
  }
  return {TUSBVerdict::Done, aReport.subspan(first, length)};
}

}  // namespace vx8
