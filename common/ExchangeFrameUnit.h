#pragma once
// The request and response frames of the converter protocol, byte for byte, for both links:
// UDP datagrams to port 1337 and USB HID feature reports. Pure functions without OS calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx8 {

inline constexpr std::uint8_t ReadFunctionFlag = 0x80;
inline constexpr std::uint8_t IdentificationFunction = 0x8F;
inline constexpr std::size_t UDPHeaderSize = 8;
inline constexpr std::size_t UDPMaxFrameData = 1024;
inline constexpr std::size_t USBReportBufferSize = 256;

// Memory spaces by letter: 'R' 0, 'F' 1, 'I' 2, and over USB also 'P' 3, 'D' 4.
std::optional<std::uint8_t> UDPModeNumber(char aMode);
std::optional<std::uint8_t> USBModeNumber(char aMode);

// UDP request datagrams: address, length and function word, little-endian.
std::array<std::uint8_t, UDPHeaderSize> BuildUDPReadRequest(std::uint32_t aAddress,
                                                            std::uint16_t aLen,
                                                            std::uint8_t aModeNumber);
std::vector<std::uint8_t> BuildUDPWriteRequest(std::uint32_t aAddress, std::uint8_t aModeNumber,
                                               std::span<const std::uint8_t> aData);
std::array<std::uint8_t, UDPHeaderSize> BuildUDPIdentificationRequest();

// The text of an identification answer's payload over UDP: up to three strings, each ended by
// a 0 byte, decoded from Windows-1251 and joined by one blank; a string without its ending 0
// is not taken. Returned as UTF-8.
std::string UDPIdentificationText(std::span<const std::uint8_t> aPayload);
// The same over USB: every 0 byte becomes a blank, the bytes are decoded from Windows-1251,
// and blanks at both ends are trimmed. Returned as UTF-8.
std::string USBIdentificationText(std::span<const std::uint8_t> aPayload);

// The USB checksum: the low 8 bits of 255 plus the sum of the covered bytes.
std::uint8_t USBChecksum(std::span<const std::uint8_t> aBytes);

// USB request reports, built into a zero-filled 256-byte buffer: report ID 0, address,
// function byte, length, data, checksum over bytes 1 to 6 (+N). aFunction carries bit 7 for
// a read. Data longer than what fits (248 bytes) is refused with false.
void BuildUSBReadRequest(std::span<std::uint8_t, USBReportBufferSize> aReport,
                         std::uint32_t aAddress, std::uint8_t aFunction, std::uint8_t aLen);
bool BuildUSBWriteRequest(std::span<std::uint8_t, USBReportBufferSize> aReport,
                          std::uint32_t aAddress, std::uint8_t aFunction,
                          std::span<const std::uint8_t> aData);

}  // namespace vx8
