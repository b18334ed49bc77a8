#pragma once
// The verdicts on a USB answer report: whether a report fetched after a request is that
// request's answer, and where its data lie. Pure functions without OS calls or devices; the
// frame loop of ExchangeUSBWindowsUnit polls with them.
//
// An answer report (byte 0 the report ID, byte 1 the status) is judged by its bytes alone: it
// carries no echo of the request, so only the length asked for and the device's checksum
// class come from the request side. A report too short to hold what the verdict looks at is
// Broken; the reports the frame loop fetches are always long enough (report length at least
// 10, a frame's length at most the report length minus 9).

#include <cstddef>
#include <cstdint>
#include <span>

namespace vx8 {

enum class TUSBVerdict {
  Done,     // the answer is good
  Pending,  // not (yet) the answer: fetch again while the polling time lasts
  Broken,   // a damaged answer: this attempt's polling ends at once
};

// A verdict and, when Done, the answer's data (a view into the report; empty otherwise).
struct TUSBAnswer {
  TUSBVerdict Verdict = TUSBVerdict::Broken;
  std::span<const std::uint8_t> Data;
};

// The answer to a read of aLen bytes. Done when the status is 0 and, on a device with
// checksum, the checksum over bytes 2 to 2 + aLen equals byte 3 + aLen (a mismatch is
// Broken); the data are aLen bytes from byte 3 (with checksum) or byte 2 (without). Byte 2 of
// a checksummed answer is covered by the checksum but not compared with aLen.
TUSBAnswer USBReadAnswer(std::span<const std::uint8_t> aReport, bool aCheckSum, std::size_t aLen);

// The answer to a write: Done when the status is 0 and, on a device with checksum, the
// checksum over bytes 1 and 2 equals byte 3 (a mismatch is Broken). No data.
TUSBAnswer USBWriteAnswer(std::span<const std::uint8_t> aReport, bool aCheckSum);

// The answer to a command, alike on every device: Done when the status is 0 or 0xFE; byte 2
// is the payload length N and the data are the N bytes from byte 3. A payload that would
// reach past the report is Broken. No checksum is checked.
TUSBAnswer USBCommandAnswer(std::span<const std::uint8_t> aReport);

}  // namespace vx8
