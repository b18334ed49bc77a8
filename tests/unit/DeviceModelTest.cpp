// The device model: bit helpers, the information block coding and the one-line descriptions.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "BitOperationsUnit.h"
#include "VX8ClassesUnit.h"
#include "VX8ConfigUnit.h"
#include "VX8StatusUnit.h"

namespace vx8 {
namespace {

using TBlock = std::array<std::uint8_t, VX8InfoBlockSize>;
using TImage = std::array<std::uint8_t, VX8ConfigImageSize>;

// Parses into a zeroed config, so fields the block doesn't set stay zero.
TVX8Config Parsed(const TBlock& aBlock) {
  TVX8Config config{};
  config.Parse(aBlock);
  return config;
}

// Packs into a zeroed image, so any byte Pack doesn't write reads 0.
TImage Packed(const TVX8Config& aConfig) {
  TImage image{};
  aConfig.Pack(image);
  return image;
}

// Bits are numbered from bit 0 of byte 0, so bit 8 is bit 0 of byte 1; with 0xA5 = 10100101, bits
// 0..2 give 101 = 5 and bits 6..9 give 0,1,1,0 read upwards = 6.
TEST(BitOperations, ReadAndWriteFieldsAcrossByteBoundaries) {
  std::array<std::uint8_t, 2> area{0xA5, 0x01};
  EXPECT_EQ(GetBits(area, 0, 2), 5U);
  EXPECT_EQ(GetBits(area, 3, 4), 0U);
  EXPECT_EQ(GetBits(area, 5, 6), 1U);
  EXPECT_TRUE(GetBit(area, 7));
  EXPECT_TRUE(GetBit(area, 8));
  EXPECT_EQ(GetBits(area, 6, 9), 0b0110U);
  EXPECT_EQ(GetBits(area, 4, 3), 0U);  // last below first

  // Clears bit 7 of byte 0 (0xA5 to 0x25) and bit 0 of byte 1.
  SetBits(area, 7, 8, 0);  // crosses into the second byte
  EXPECT_EQ(area[0], 0x25);
  EXPECT_EQ(area[1], 0x00);
  // Sets bits 1 and 2: 0x25 | 0x06 = 0x27.
  SetBits(area, 1, 2, 0xFF);  // only the low two bits of the value count
  EXPECT_EQ(area[0], 0x27);
  SetBits(area, 5, 4, 0xFF);  // last below first changes nothing
  EXPECT_EQ(area[0], 0x27);
  // Bit 15 is the top bit of byte 1.
  SetBit(area, 15, true);
  EXPECT_EQ(area[1], 0x80);
}

TEST(ConfigCoding, DecodesTheFieldsOfTheBlock) {
  TBlock block{};
  std::memcpy(block.data(), "87654321", 8);
  block[16] = 1;
  block[17] = 0;
  block[18] = 168;
  block[19] = 192;  // 192.168.0.1
  block[20] = 0;
  block[21] = 255;
  block[22] = 255;
  block[23] = 255;
  block[28] = 0xAA;
  block[29] = 0xBB;
  block[30] = 0xCC;
  // 0xFB has bits 0, 1 and 3 set and bit 2 clear: DHCP 1, speed (bits 1..2) 1, half duplex 1.
  block[31] = 0xFB;  // bits 4..7 set: not interpreted
  block[32] = 64;    // RS-232 buffer size
  block[36] = 100;   // RS-232 timeout
  block[40] = 13;
  block[41] = 10;
  block[44] = 0x80;
  // Little-endian: 0x2580 = 9600; likewise 0x01C200 = 115200 below.
  block[45] = 0x25;  // 9600
  block[48] = 0xA5;
  // The same bits as the bit test: 0xA5, 0x01 give parity bits 0..2 = 5, stop bits 3..4 = 0, flow
  // bits 5..6 = 1, delimiter flags bits 7 and 8 both set.
  block[49] = 0x01;  // parity 5, stop 0, flow 1, both delimiters
  block[76] = 0x00;
  block[77] = 0xC2;
  block[78] = 0x01;  // 115200
  block[80] = 0x89;
  // 0x89 = 10001001: parity 1, stop 1 (bit 3), delimiter 1 in use (bit 7); bit 8 is clear.
  block[81] = 0x00;  // parity 1, stop 1, delimiter 1 in use
  block[96] = 2;
  // Bytes 96 and 100 are read as counts but lie outside the carried ranges, so Pack does not write
  // them back.
  block[100] = 3;

  const auto config = Parsed(block);
  EXPECT_EQ(config.SerialNumber(), "87654321");
  EXPECT_EQ(IPv4Text(config.IP), "192.168.0.1");
  EXPECT_EQ(IPv4Text(config.Mask), "255.255.255.0");
  EXPECT_EQ(config.MAC[0], 0xAA);
  EXPECT_EQ(config.MAC[2], 0xCC);
  EXPECT_EQ(config.DHCP, 1);
  EXPECT_EQ(config.Speed, 1);
  EXPECT_EQ(config.HalfDuplex, 1);
  EXPECT_EQ(config.RS232BufferSize, 64U);
  EXPECT_EQ(config.RS232TxTimeout, 100U);
  EXPECT_EQ(config.RS232Speed, 9600U);
  EXPECT_EQ(config.RS232Parity, 5);
  EXPECT_EQ(config.RS232Stop, 0);
  EXPECT_EQ(config.RS232FlowControl, 1);
  EXPECT_EQ(config.RS232Delimiter1Use, 1);
  EXPECT_EQ(config.RS232Delimiter2Use, 1);
  EXPECT_EQ(config.RS485Speed, 115200U);
  EXPECT_EQ(config.RS485Parity, 1);
  EXPECT_EQ(config.RS485Stop, 1);
  EXPECT_EQ(config.RS485Delimiter1Use, 1);
  EXPECT_EQ(config.RS485Delimiter2Use, 0);
  EXPECT_EQ(config.RS232Count, 2U);
  EXPECT_EQ(config.RS485Count, 3U);
  EXPECT_EQ(config.RS232Delimeters, 0U);
  EXPECT_EQ(config.RS485Delimeters, 0U);

  // Packing sends the not-interpreted bits of byte 31 as 0.
  EXPECT_EQ(Packed(config)[31], 0x0B);
}

// Gives each byte a different value, so a byte moved or dropped by the round trip shows up.
TEST(ConfigCoding, ParseThenPackKeepsEveryCarriedByteAndNothingElse) {
  TBlock block;
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  const auto image = Packed(Parsed(block));

  // Carried bytes come back; within the bit fields only the interpreted bits.
  auto carried = [](std::size_t i) {
    // The byte ranges Pack writes; every other image byte must stay 0.
    return i <= 7 || (i >= 16 && i <= 41) || (i >= 44 && i <= 49) || (i >= 64 && i <= 73) ||
           (i >= 76 && i <= 81);
  };
  auto mask = [](std::size_t i) -> std::uint8_t {
    switch (i) {
      case 31:
        return 0x0F;
      case 49:
        return 0x01;
      case 80:
        return 0x9F;  // bits 5 and 6 of the RS-485 word are not interpreted
      case 81:
        return 0x01;
      default:
        return 0xFF;
    }
  };
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::uint8_t expected = carried(i) ? block[i] & mask(i) : 0;
    EXPECT_EQ(image[i], expected) << "image byte " << i;
  }
}

TEST(ConfigCoding, PackStoresOnlyTheLowBitsOfCodes) {
  TVX8Config config{};
  config.Speed = 255;
  config.RS232Stop = 5;
  config.RS485Parity = 9;
  const auto image = Packed(config);
  // Only the low bits of each code survive: speed 255 gives 3, stop 5 gives 5 & 3 = 1, parity 9
  // gives 9 & 7 = 1.
  EXPECT_EQ((image[31] >> 1) & 3, 3);
  EXPECT_EQ((image[48] >> 3) & 3, 1);
  EXPECT_EQ(image[80] & 7, 1);
}

// Pack writes only its own bytes; bytes 8 and 42 keep the caller's 0xEE, while byte 16 takes the
// zero IP.
TEST(ConfigCoding, PackLeavesTheCallersOtherBytes) {
  TImage image;
  image.fill(0xEE);
  TVX8Config config{};
  config.Pack(image);
  EXPECT_EQ(image[8], 0xEE);   // not interpreted
  EXPECT_EQ(image[42], 0xEE);  // not interpreted
  EXPECT_EQ(image[16], 0x00);  // IP written
}

struct TDescriptionCase {
  const char* What;
  void (*Setup)(TVX8Config&);
  const char* RS232;
  const char* RS485;
};

class Descriptions : public testing::TestWithParam<TDescriptionCase> {};

TEST_P(Descriptions, ReadAsSpecified) {
  TVX8Config config{};
  GetParam().Setup(config);
  EXPECT_EQ(config.RS232Description(), GetParam().RS232);
  EXPECT_EQ(config.RS485Description(), GetParam().RS485);
}

// Descriptions list speed, parity letter, stop bits and, for RS-232, flow, then only the non-zero
// buffer size, timeout and the delimiters in use: parity 0 is N and 1 is E, stop 0 is 1 and 1 is
// 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Descriptions,
    testing::Values(TDescriptionCase{"all zero", [](TVX8Config&) {}, "0, N, 1, Off", "0, N, 1"},
                    TDescriptionCase{"buffer, timeout and one delimiter",
                                     [](TVX8Config& c) {
                                       c.RS232Speed = 9600;
                                       c.RS232FlowControl = 1;
                                       c.RS232BufferSize = 64;
                                       c.RS232TxTimeout = 100;
                                       c.RS232Delimiter1Use = 1;
                                       c.RS232Delimiter1 = 13;
                                       c.RS232Delimiter2 = 99;  // set but not in use: adds nothing
                                       c.RS485Speed = 115200;
                                       c.RS485Parity = 1;
                                       c.RS485Stop = 1;
                                     },
                                     "9600, N, 1, RTS/CTS, 64, 100ms, 0D", "115200, E, 2"},
                    TDescriptionCase{"delimiters print as two upper-case hex digits",
                                     [](TVX8Config& c) {
                                       c.RS232Delimiter1Use = 1;
                                       c.RS232Delimiter1 = 10;
                                       c.RS232Delimiter2Use = 1;
                                       c.RS232Delimiter2 = 255;
                                       c.RS485Delimiter2Use = 1;
                                       c.RS485Delimiter2 = 0xAB;
                                       c.RS485TxTimeout = 5;
                                     },
                                     "0, N, 1, Off, 0A, FF", "0, N, 1, 5ms, AB"},
                    TDescriptionCase{"codes outside the tables print a placeholder",
                                     [](TVX8Config& c) {
                                       // Codes with no text print "?" and the code, e.g. parity 7
                                       // as "?7".
                                       c.RS232Parity = 7;
                                       c.RS232Stop = 3;
                                       c.RS232FlowControl = 3;
                                       c.RS485Parity = 5;
                                       c.RS485Stop = 2;
                                     },
                                     "0, ?7, ?3, ?3", "0, ?5, ?2"}),
    [](const testing::TestParamInfo<TDescriptionCase>& aInfo) {
      // Names the cases Case0, Case1 and so on by position.
      return "Case" + std::to_string(aInfo.index);
    });

TEST(SerialNumber, IsAlwaysEightCharactersEvenWithZeroBytes) {
  TVX8Config config{};
  // The serial number has zero bytes in the middle, which must not shorten the text.
  std::memcpy(config.FSerialNumber,
              "1234\0\0"
              "78",
              8);
  EXPECT_EQ(config.SerialNumber().size(), 8U);
  EXPECT_EQ(config.SerialNumber(), std::string("1234\0\0"
                                               "78",
                                               8));
}

TEST(Enumerations, TextsMatchExactlyAndCaseSensitively) {
  EXPECT_EQ(VX8CommunicationText(TVX8Communication::USB), "USB");
  EXPECT_EQ(VX8CommunicationText(TVX8Communication::Ethernet), "Ethernet");
  EXPECT_EQ(VX8InterfaceText(TVX8Interface::RS485), "RS-485");
  EXPECT_EQ(VX8CommunicationFromText("Ethernet"), TVX8Communication::Ethernet);
  EXPECT_EQ(VX8InterfaceFromText("RS-232"), TVX8Interface::RS232);
  // Lower-case, spaced, unhyphenated and empty texts all give no value.
  for (const char* text : {"usb", "ethernet", "RS232", "", "USB "}) {
    EXPECT_FALSE(VX8CommunicationFromText(text).has_value()) << text;
    EXPECT_FALSE(VX8InterfaceFromText(text).has_value()) << text;
  }
}

TEST(Status, ClearedStatusIsZeroButForTheHandles) {
  const auto status = ClearedVX8Status();
  EXPECT_EQ(status.CNCHandle, VX8InvalidHandle);
  EXPECT_EQ(status.VCPHandle, VX8InvalidHandle);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&status);
  for (std::size_t i = 0; i < sizeof status; ++i) {
    // Skips bytes 84 through 91, the range the test leaves to the two handles; every other byte
    // must be zero.
    if (i < 84 || i >= 92) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace vx8
