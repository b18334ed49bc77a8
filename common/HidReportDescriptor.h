#pragma once
// Reading a HID report descriptor: the length of the device's longest feature report, as the
// PC hands it to the device and gets it back (the report ID byte included, which is there
// even when the device uses no report IDs). Portable: no OS headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vx8 {

// For every report ID (0 when the descriptor names none) the bits of all its Feature items
// (Report Size x Report Count) are added; the result is the largest of them in whole bytes,
// plus one byte for the report ID. 0 when the descriptor has no Feature item. Nothing when
// the descriptor is malformed: an item cut short, a Pop without a Push, a report ID of 0.
// Long items are skipped.
std::optional<std::size_t> FeatureReportByteLength(std::span<const std::uint8_t> aDescriptor);

}  // namespace vx8
