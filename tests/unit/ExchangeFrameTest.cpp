// Request frames byte for byte, the identification texts, mode letters and the IPv4 check.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ExchangeFrameUnit.h"
#include "ExchangeUtilityUnit.h"

namespace vx8 {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Copies the first aCount bytes so a frame can be compared with a prefix; aCount must not exceed
// aBytes.size().
TBytes Head(std::span<const std::uint8_t> aBytes, std::size_t aCount) {
  return {aBytes.begin(), aBytes.begin() + static_cast<std::ptrdiff_t>(aCount)};
}

// A UDP frame is eight bytes: the address little-endian, the count as two little-endian bytes,
// then a function byte. A read uses 0x80 plus the mode number ('I' is 2, giving 0x82); a write
// uses the mode number alone.
TEST(UDPFrames, MatchTheDocumentedBytes) {
  const auto read = BuildUDPReadRequest(0, 128, *UDPModeNumber('I'));
  EXPECT_EQ(TBytes(read.begin(), read.end()),
            (TBytes{0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x82, 0x00}));

  const std::vector<std::uint8_t> image(96, 0x5A);
  const auto write = BuildUDPWriteRequest(0, *UDPModeNumber('I'), image);
  // A write frame is the header followed by the image as given, so 96 image bytes make 104 bytes,
  // and the count field holds 0x60 = 96.
  ASSERT_EQ(write.size(), 8U + 96U);
  EXPECT_EQ(Head(write, 8), (TBytes{0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x02, 0x00}));
  EXPECT_EQ(write.back(), 0x5A);

  const auto identify = BuildUDPIdentificationRequest();
  EXPECT_EQ(TBytes(identify.begin(), identify.end()),
            (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x00}));

  // 0x12345678 appears as 78 56 34 12, 1024 (0x0400) as 00 04, and mode 'F' (1) gives function
  // 0x81.
  const auto far = BuildUDPReadRequest(0x12345678, 1024, *UDPModeNumber('F'));
  EXPECT_EQ(TBytes(far.begin(), far.end()),
            (TBytes{0x78, 0x56, 0x34, 0x12, 0x00, 0x04, 0x81, 0x00}));
}

TEST(USBFrames, MatchTheDocumentedBytes) {
  std::array<std::uint8_t, USBReportBufferSize> report{};
  // The count 0x80 follows the function byte, then the checksum: 0x82 + 0x80 - 1 = 0x101, of which
  // 0x01 is kept.
  BuildUSBReadRequest(report, 0, 0x82, 128);
  EXPECT_EQ(Head(report, 9), (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x80, 0x01, 0x00}));

  const std::array<std::uint8_t, 2> openRS485{0x00, 0x01};
  // A write puts the payload length (2) after the function byte, then the payload, then the
  // checksum 0x7A + 0x02 + 0x00 + 0x01 - 1 = 0x7C.
  ASSERT_TRUE(BuildUSBWriteRequest(report, 0, 0x7A, openRS485));
  EXPECT_EQ(Head(report, 11),
            (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x7A, 0x02, 0x00, 0x01, 0x7C, 0x00}));

  ASSERT_TRUE(BuildUSBWriteRequest(report, 0, IdentificationFunction, {}));
  EXPECT_EQ(Head(report, 9), (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x00, 0x8E, 0x00}));

  // The payload limit is 248 bytes. One byte more makes the builder return false instead of
  // filling the report.
  const std::vector<std::uint8_t> tooLong(249, 1);
  EXPECT_FALSE(BuildUSBWriteRequest(report, 0, 0x03, tooLong));
  const std::vector<std::uint8_t> longest(248, 1);
  EXPECT_TRUE(BuildUSBWriteRequest(report, 0, 0x03, longest));
}

TEST(USBFrames, ChecksumIsSumMinusOneModulo256) {
  // With no bytes the sum is 0, and 0 - 1 wraps to 0xFF.
  EXPECT_EQ(USBChecksum({}), 0xFF);
  const std::array<std::uint8_t, 3> bytes{0x01, 0x02, 0xFF};
  EXPECT_EQ(USBChecksum(bytes), static_cast<std::uint8_t>(0x01 + 0x02 + 0xFF - 1));
}

TEST(ModeLetters, UDPTakesThreeSpacesAndUSBFive) {
  EXPECT_EQ(UDPModeNumber('R'), 0);
  EXPECT_EQ(UDPModeNumber('F'), 1);
  EXPECT_EQ(UDPModeNumber('I'), 2);
  EXPECT_FALSE(UDPModeNumber('P'));
  EXPECT_FALSE(UDPModeNumber('D'));
  EXPECT_EQ(USBModeNumber('P'), 3);
  EXPECT_EQ(USBModeNumber('D'), 4);
  for (char letter : {'X', 'i', '\0', ' '}) {
    EXPECT_FALSE(UDPModeNumber(letter)) << int(letter);
    EXPECT_FALSE(USBModeNumber(letter)) << int(letter);
  }
}

TEST(IdentificationText, UDPTakesThreeEndedStringsAndUSBEverything) {
  const TBytes fourStrings{'A', 0, 'B', 0, 'C', 0, 'D', 0};
  const TBytes unended{'A', 0, 'B'};
  EXPECT_EQ(UDPIdentificationText(fourStrings), "A B C");
  // UDP keeps at most three NUL-ended strings joined by spaces and drops an unended tail such as
  // 'B'; USB keeps every piece.
  EXPECT_EQ(UDPIdentificationText(unended), "A");
  EXPECT_EQ(UDPIdentificationText({}), "");
  EXPECT_EQ(USBIdentificationText(fourStrings), "A B C D");
  EXPECT_EQ(USBIdentificationText(unended), "A B");
}

TEST(IdentificationText, IsDecodedFromWindows1251) {
  const TBytes name{0xC2, 0xD5, '-', '8', 0};  // "ВХ-8"
  EXPECT_EQ(UDPIdentificationText(name), "ВХ-8");
  EXPECT_EQ(USBIdentificationText(name), "ВХ-8");
}

// Accepts only four decimal parts of 0 to 255, with no leading zeros, hex, signs, extra dots or
// blanks.
TEST(IPv4Text, OnlyTheCanonicalDottedFormPasses) {
  for (const char* good : {"10.0.0.1", "192.168.0.1", "0.0.0.0", "255.255.255.255"}) {
    EXPECT_TRUE(IsIPv4Address(good)) << good;
  }
  for (const char* bad :
       {"10.0.0.01", "10.0.1", "192.168.000.1", "0xC0.168.0.1", "256.1.1.1", "", "1.2.3.4.",
        "1.2.3.4.5", " 1.2.3.4", "1.2.3.-4", "1..2.3", "1.2.3.4 ", "1234.1.1.1"}) {
    EXPECT_FALSE(IsIPv4Address(bad)) << bad;
  }
  // The first octet goes highest: 192 is 0xC0 and 168 is 0xA8, giving 0xC0A80001.
  EXPECT_EQ(IPv4FromText("192.168.0.1"), 0xC0A80001U);
}

}  // namespace
}  // namespace vx8
