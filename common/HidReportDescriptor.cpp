/*
 * Walks a HID report descriptor item by item. It tracks the global Report Size, Report Count and
 * Report ID, with a Push/Pop stack of them, and sums the bits of Feature items per report ID. The
 * largest sum becomes the byte length.
 */
#include "HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vx8 {
namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Item types and the tags this reader needs (HID 1.11, section 6.2.2).
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kTagFeature = 0xB;
constexpr unsigned kTagReportSize = 0x7;
constexpr unsigned kTagReportID = 0x8;
constexpr unsigned kTagReportCount = 0x9;
constexpr unsigned kTagPush = 0xA;
constexpr unsigned kTagPop = 0xB;

// Caps the bit count of one report: far beyond any real report, and no overflow.
constexpr std::uint64_t kBitLimit = std::uint64_t{1} << 40U;

struct TGlobals {
  std::uint32_t ReportSize = 0;
  std::uint32_t ReportCount = 0;
  std::uint32_t ReportID = 0;
};

}  // namespace

std::optional<std::size_t> FeatureReportByteLength(std::span<const std::uint8_t> aDescriptor) {
  TGlobals globals;
  std::vector<TGlobals> stack;
  std::map<std::uint32_t, std::uint64_t> featureBits;  // by report ID
  std::size_t position = 0;
  while (position < aDescriptor.size()) {
    const std::uint8_t prefix = aDescriptor[position];
    if (prefix == kLongItemPrefix) {
      // A long item is the prefix, a data-size byte and a tag byte, followed by the data.
      if (aDescriptor.size() - position < 3) {
        return std::nullopt;
      }
      const std::size_t dataSize = aDescriptor[position + 1];
      if (aDescriptor.size() - position - 3 < dataSize) {
        return std::nullopt;
      }
      position += 3 + dataSize;
      continue;
    }
    // The low two bits code a data size of 0, 1, 2 or 4; e.g. prefix 0x75 has size 1, type 1
    // (Global) and tag 7 (Report Size).
    const std::size_t dataSize = (prefix & 3U) == 3 ? 4 : (prefix & 3U);
    // Position is below the size here, so the subtraction cannot wrap.
    if (aDescriptor.size() - position - 1 < dataSize) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < dataSize; ++i) {
      // Data bytes are little-endian.
      value |= static_cast<std::uint32_t>(aDescriptor[position + 1 + i]) << (8U * i);
    }
    position += 1 + dataSize;

    const unsigned type = (prefix >> 2U) & 3U;
    const unsigned tag = prefix >> 4U;
    if (type == kTypeMain && tag == kTagFeature) {
      // Report ID 0 collects the Feature items that come before any Report ID item.
      auto& bits = featureBits[globals.ReportID];
      // Saturates at kBitLimit; the product of two 32-bit values always fits in 64 bits.
      bits = std::min(kBitLimit, bits + std::uint64_t{globals.ReportSize} * globals.ReportCount);
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kTagReportSize:
          globals.ReportSize = value;
          break;
        case kTagReportCount:
          globals.ReportCount = value;
          break;
        case kTagReportID:
          if (value == 0) {
            return std::nullopt;
          }
          globals.ReportID = value;
          break;
        case kTagPush:
          stack.push_back(globals);
          break;
        case kTagPop:
          if (stack.empty()) {
            return std::nullopt;
          }
          globals = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
    }
  }
  std::uint64_t longest = 0;
  for (const auto& [id, bits] : featureBits) {
    longest = std::max(longest, bits);
  }
  if (featureBits.empty()) {
    return 0;
  }
  // E.g. Report Size 8 and Report Count 63 give 504 bits, which is 63 bytes, plus one for the
  // report ID: 64.
  return static_cast<std::size_t>((longest + 7) / 8 + 1);
}

}  // namespace vx8
