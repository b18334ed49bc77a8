#pragma once
// The converter's configuration and counters (TVX8Config, 84 bytes of fixed layout shared
// with the manager through the status memory), its one-line descriptions and the coding of
// the converter's 128-byte information block and 96-byte configuration image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx8 {

// Boolean bytes hold 0 or 1; kept as bytes because the record crosses process boundaries.
using TBoolByte = std::uint8_t;

inline constexpr std::size_t VX8InfoBlockSize = 128;
inline constexpr std::size_t VX8ConfigImageSize = 96;

inline constexpr std::array<std::uint32_t, 9> RSSpeedValues = {1200,  2400,  4800,   9600,  19200,
                                                               38400, 57600, 115200, 230400};
inline constexpr std::array<std::string_view, 5> RSParityLetter = {"N", "E", "O", "M", "S"};
inline constexpr std::array<std::string_view, 5> RSParityText = {"None", "Even", "Odd", "Mark",
                                                                 "Space"};
inline constexpr std::array<std::string_view, 2> RSStopBitsText = {"1", "2"};
inline constexpr std::array<std::string_view, 3> RSFlowControlText = {"Off", "RTS/CTS", "XOn/XOff"};

struct TVX8Config {
  char FSerialNumber[8];
  std::uint32_t IP;  // 192.168.0.1: 192 is the most significant byte
  std::uint32_t Mask;
  std::uint32_t Gate;
  std::uint8_t MAC[3];
  TBoolByte DHCP;
  std::uint8_t Speed;  // 0 automatic, 1 100 Mbit/s, 2 10 Mbit/s
  TBoolByte HalfDuplex;
  std::uint8_t Padding1[2];
  std::uint32_t RS232BufferSize;
  std::uint32_t RS232TxTimeout;
  std::uint32_t RS232Delimeters;  // not carried by the block; always 0
  std::uint32_t RS232Speed;
  std::uint8_t RS232Parity;
  std::uint8_t RS232Stop;
  std::uint8_t RS232FlowControl;
  TBoolByte RS232Delimiter1Use;
  std::uint8_t RS232Delimiter1;
  TBoolByte RS232Delimiter2Use;
  std::uint8_t RS232Delimiter2;
  std::uint8_t Padding2;
  std::uint32_t RS485BufferSize;
  std::uint32_t RS485TxTimeout;
  std::uint32_t RS485Delimeters;  // not carried by the block; always 0
  std::uint32_t RS485Speed;
  std::uint8_t RS485Parity;
  std::uint8_t RS485Stop;
  TBoolByte RS485Delimiter1Use;
  std::uint8_t RS485Delimiter1;
  TBoolByte RS485Delimiter2Use;
  std::uint8_t RS485Delimiter2;
  std::uint8_t Padding3[2];
  std::uint32_t RS232Count;  // open data connections on RS-232; 0 = free
  std::uint32_t RS485Count;

  // The tech number: exactly the 8 bytes of FSerialNumber, zero bytes included.
  [[nodiscard]] std::string SerialNumber() const;
  [[nodiscard]] std::string RS232Description() const;
  [[nodiscard]] std::string RS485Description() const;

  // Overwrites every field that the information block carries.
  void Parse(std::span<const std::uint8_t, VX8InfoBlockSize> aBlock);
  // Writes every carried field into the image and leaves its other bytes and bits as they
  // are; the caller zero-fills the image first.
  void Pack(std::span<std::uint8_t, VX8ConfigImageSize> aImage) const;
};

static_assert(sizeof(TVX8Config) == 84);
static_assert(offsetof(TVX8Config, FSerialNumber) == 0);
static_assert(offsetof(TVX8Config, IP) == 8);
static_assert(offsetof(TVX8Config, Mask) == 12);
static_assert(offsetof(TVX8Config, Gate) == 16);
static_assert(offsetof(TVX8Config, MAC) == 20);
static_assert(offsetof(TVX8Config, DHCP) == 23);
static_assert(offsetof(TVX8Config, Speed) == 24);
static_assert(offsetof(TVX8Config, HalfDuplex) == 25);
static_assert(offsetof(TVX8Config, RS232BufferSize) == 28);
static_assert(offsetof(TVX8Config, RS232TxTimeout) == 32);
static_assert(offsetof(TVX8Config, RS232Delimeters) == 36);
static_assert(offsetof(TVX8Config, RS232Speed) == 40);
static_assert(offsetof(TVX8Config, RS232Parity) == 44);
static_assert(offsetof(TVX8Config, RS232Stop) == 45);
static_assert(offsetof(TVX8Config, RS232FlowControl) == 46);
static_assert(offsetof(TVX8Config, RS232Delimiter1Use) == 47);
static_assert(offsetof(TVX8Config, RS232Delimiter1) == 48);
static_assert(offsetof(TVX8Config, RS232Delimiter2Use) == 49);
static_assert(offsetof(TVX8Config, RS232Delimiter2) == 50);
static_assert(offsetof(TVX8Config, RS485BufferSize) == 52);
static_assert(offsetof(TVX8Config, RS485TxTimeout) == 56);
static_assert(offsetof(TVX8Config, RS485Delimeters) == 60);
static_assert(offsetof(TVX8Config, RS485Speed) == 64);
static_assert(offsetof(TVX8Config, RS485Parity) == 68);
static_assert(offsetof(TVX8Config, RS485Stop) == 69);
static_assert(offsetof(TVX8Config, RS485Delimiter1Use) == 70);
static_assert(offsetof(TVX8Config, RS485Delimiter1) == 71);
static_assert(offsetof(TVX8Config, RS485Delimiter2Use) == 72);
static_assert(offsetof(TVX8Config, RS485Delimiter2) == 73);
static_assert(offsetof(TVX8Config, RS232Count) == 76);
static_assert(offsetof(TVX8Config, RS485Count) == 80);

// Dotted-decimal text of an address held as a number (first number = top byte).
std::string IPv4Text(std::uint32_t aAddress);

}  // namespace vx8
