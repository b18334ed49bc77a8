/*
 * Decodes the converter's information block into TVX8Config, encodes the record into a
 * configuration image, and builds the one-line serial descriptions. Parse and Pack share two
 * offset tables. The block offsets place the Ethernet part and one 32-byte part per serial
 * interface, and the inner offsets place the fields within each part. The small settings sit as
 * bit fields in one Ethernet byte and one two-byte word per interface. The image ends at byte 96,
 * so the two counters that follow are only parsed, never packed.
 */
#include "VX8ConfigUnit.h"

#include <cstdio>
#include <cstring>

#include "BitOperationsUnit.h"
#include "ByteOrder.h"

namespace vx8 {
namespace {

// Block offsets of the information block.
constexpr std::size_t kSerial = 0;
constexpr std::size_t kIP = 16;
constexpr std::size_t kMask = 20;
constexpr std::size_t kGate = 24;
constexpr std::size_t kMAC = 28;
constexpr std::size_t kEthernetBits = 31;
// Each interface part is 32 bytes: RS-232 covers 32 to 63 and RS-485 covers 64 to 95, ending
// exactly at the image size.
constexpr std::size_t kRS232 = 32;  // buffer size, timeout, delimiters, speed, bit word
constexpr std::size_t kRS485 = 64;
// The counters lie beyond the 96-byte image, so only Parse reads them.
constexpr std::size_t kRS232Count = 96;
constexpr std::size_t kRS485Count = 100;

// Offsets inside one interface's part of the block.
constexpr std::size_t kBufferSize = 0;
constexpr std::size_t kTxTimeout = 4;
constexpr std::size_t kDelimiter1 = 8;
constexpr std::size_t kDelimiter2 = 9;
constexpr std::size_t kSpeed = 12;
constexpr std::size_t kBitWord = 16;

// A code that a field can hold but its table does not name prints as "?<code>".
template <std::size_t N>
std::string TableText(const std::array<std::string_view, N>& aTable, unsigned aCode) {
  // A code past the table's end is shown rather than rejected: parity code 5 against the five
  // parity letters gives "?5".
  if (aCode < N) {
    return std::string(aTable[aCode]);
  }
  return "?" + std::to_string(aCode);
}

std::string Hex2(std::uint8_t aValue) {
  char text[3];
  // A byte never needs more than two hex digits, so the 3-byte buffer (two digits and the
  // terminator) always suffices; 10 prints as "0A".
  std::snprintf(text, sizeof text, "%.2X", static_cast<unsigned>(aValue));
  return text;
}

// Appends only the parts in use, each led by ", ", in a fixed order. A zero buffer size or timeout
// and an unused delimiter are left out, so buffer 0, timeout 50 and delimiter 1 used with 0x0D
// give ", 50ms, 0D".
std::string DescriptionTail(std::uint32_t aBufferSize, std::uint32_t aTxTimeout,
                            bool aDelimiter1Use, std::uint8_t aDelimiter1, bool aDelimiter2Use,
                            std::uint8_t aDelimiter2) {
  std::string text;
  if (aBufferSize != 0) {
    text += ", " + std::to_string(aBufferSize);
  }
  if (aTxTimeout != 0) {
    text += ", " + std::to_string(aTxTimeout) + "ms";
  }
  if (aDelimiter1Use) {
    text += ", " + Hex2(aDelimiter1);
  }
  if (aDelimiter2Use) {
    text += ", " + Hex2(aDelimiter2);
  }
  return text;
}

}  // namespace

std::string TVX8Config::SerialNumber() const {
  return {FSerialNumber, sizeof FSerialNumber};
}

// With speed 9600, codes 0, 0, 0 and an empty tail, this gives "9600, N, 1, Off".
std::string TVX8Config::RS232Description() const {
  return std::to_string(RS232Speed) + ", " + TableText(RSParityLetter, RS232Parity) + ", " +
         TableText(RSStopBitsText, RS232Stop) + ", " +
         TableText(RSFlowControlText, RS232FlowControl) +
         DescriptionTail(RS232BufferSize, RS232TxTimeout, RS232Delimiter1Use != 0, RS232Delimiter1,
                         RS232Delimiter2Use != 0, RS232Delimiter2);
}

// Same form as RS-232 but without flow control, which neither Parse nor Pack carries for RS-485.
std::string TVX8Config::RS485Description() const {
  return std::to_string(RS485Speed) + ", " + TableText(RSParityLetter, RS485Parity) + ", " +
         TableText(RSStopBitsText, RS485Stop) +
         DescriptionTail(RS485BufferSize, RS485TxTimeout, RS485Delimiter1Use != 0, RS485Delimiter1,
                         RS485Delimiter2Use != 0, RS485Delimiter2);
}

void TVX8Config::Parse(std::span<const std::uint8_t, VX8InfoBlockSize> aBlock) {
  std::memcpy(FSerialNumber, aBlock.data() + kSerial, sizeof FSerialNumber);
  IP = ReadLE32(aBlock, kIP);
  Mask = ReadLE32(aBlock, kMask);
  Gate = ReadLE32(aBlock, kGate);
  std::memcpy(MAC, aBlock.data() + kMAC, sizeof MAC);

  // Pack uses the same bit positions in the same byte, so a change here needs the matching change
  // there.
  const auto ethernet = aBlock.subspan(kEthernetBits, 1);
  DHCP = GetBit(ethernet, 0);
  Speed = static_cast<std::uint8_t>(GetBits(ethernet, 1, 2));
  HalfDuplex = GetBit(ethernet, 3);

  // Offsets inside the part are relative: ReadLE32(rs232, kSpeed) reads block bytes 44 to 47.
  const auto rs232 = aBlock.subspan(kRS232, 32);
  RS232BufferSize = ReadLE32(rs232, kBufferSize);
  RS232TxTimeout = ReadLE32(rs232, kTxTimeout);
  RS232Delimiter1 = rs232[kDelimiter1];
  RS232Delimiter2 = rs232[kDelimiter2];
  RS232Speed = ReadLE32(rs232, kSpeed);
  // This two-byte word holds parity, stop bits, flow control and both delimiter-use flags. The
  // RS-485 word below skips the flow-control positions 5 and 6.
  const auto rs232Bits = rs232.subspan(kBitWord, 2);
  RS232Parity = static_cast<std::uint8_t>(GetBits(rs232Bits, 0, 2));
  RS232Stop = static_cast<std::uint8_t>(GetBits(rs232Bits, 3, 4));
  RS232FlowControl = static_cast<std::uint8_t>(GetBits(rs232Bits, 5, 6));
  RS232Delimiter1Use = GetBit(rs232Bits, 7);
  RS232Delimiter2Use = GetBit(rs232Bits, 8);

  const auto rs485 = aBlock.subspan(kRS485, 32);
  RS485BufferSize = ReadLE32(rs485, kBufferSize);
  RS485TxTimeout = ReadLE32(rs485, kTxTimeout);
  RS485Delimiter1 = rs485[kDelimiter1];
  RS485Delimiter2 = rs485[kDelimiter2];
  RS485Speed = ReadLE32(rs485, kSpeed);
  const auto rs485Bits = rs485.subspan(kBitWord, 2);
  RS485Parity = static_cast<std::uint8_t>(GetBits(rs485Bits, 0, 2));
  RS485Stop = static_cast<std::uint8_t>(GetBits(rs485Bits, 3, 4));
  RS485Delimiter1Use = GetBit(rs485Bits, 7);
  RS485Delimiter2Use = GetBit(rs485Bits, 8);

  RS232Count = ReadLE32(aBlock, kRS232Count);
  RS485Count = ReadLE32(aBlock, kRS485Count);
}

// The RS232Delimeters and RS485Delimeters fields and the two counters are not written, since the
// image has no place for them.
void TVX8Config::Pack(std::span<std::uint8_t, VX8ConfigImageSize> aImage) const {
  std::memcpy(aImage.data() + kSerial, FSerialNumber, sizeof FSerialNumber);
  WriteLE32(aImage, kIP, IP);
  WriteLE32(aImage, kMask, Mask);
  WriteLE32(aImage, kGate, Gate);
  std::memcpy(aImage.data() + kMAC, MAC, sizeof MAC);

  const auto ethernet = aImage.subspan(kEthernetBits, 1);
  // Any nonzero byte becomes a set bit, so a stored 2 packs like 1.
  SetBit(ethernet, 0, DHCP != 0);
  SetBits(ethernet, 1, 2, Speed);
  SetBit(ethernet, 3, HalfDuplex != 0);

  const auto rs232 = aImage.subspan(kRS232, 32);
  WriteLE32(rs232, kBufferSize, RS232BufferSize);
  WriteLE32(rs232, kTxTimeout, RS232TxTimeout);
  rs232[kDelimiter1] = RS232Delimiter1;
  rs232[kDelimiter2] = RS232Delimiter2;
  WriteLE32(rs232, kSpeed, RS232Speed);
  const auto rs232Bits = rs232.subspan(kBitWord, 2);
  SetBits(rs232Bits, 0, 2, RS232Parity);
  SetBits(rs232Bits, 3, 4, RS232Stop);
  SetBits(rs232Bits, 5, 6, RS232FlowControl);
  SetBit(rs232Bits, 7, RS232Delimiter1Use != 0);
  SetBit(rs232Bits, 8, RS232Delimiter2Use != 0);

  const auto rs485 = aImage.subspan(kRS485, 32);
  WriteLE32(rs485, kBufferSize, RS485BufferSize);
  WriteLE32(rs485, kTxTimeout, RS485TxTimeout);
  rs485[kDelimiter1] = RS485Delimiter1;
  rs485[kDelimiter2] = RS485Delimiter2;
  WriteLE32(rs485, kSpeed, RS485Speed);
  const auto rs485Bits = rs485.subspan(kBitWord, 2);
  SetBits(rs485Bits, 0, 2, RS485Parity);
  SetBits(rs485Bits, 3, 4, RS485Stop);
  SetBit(rs485Bits, 7, RS485Delimiter1Use != 0);
  SetBit(rs485Bits, 8, RS485Delimiter2Use != 0);
}

std::string IPv4Text(std::uint32_t aAddress) {
  return std::to_string(aAddress >> 24U) + "." + std::to_string((aAddress >> 16U) & 0xFFU) + "." +
         std::to_string((aAddress >> 8U) & 0xFFU) + "." + std::to_string(aAddress & 0xFFU);
}

}  // namespace vx8
