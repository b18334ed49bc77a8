/*
 * Builds converter request frames and decodes identification answers, writing multi-byte numbers
 * little-endian. UDP requests are an 8-byte header of address, length and function byte,
 * optionally followed by data; USB requests are laid into a caller's 256-byte report buffer with a
 * trailing checksum. Mode letters map to memory-space numbers by their position in a letter list.
 */
#include "ExchangeFrameUnit.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "ByteOrder.h"
#include "platform/TextCodec.h"

namespace vx8 {
namespace {

std::optional<std::uint8_t> ModeNumber(char aMode, std::string_view aLetters) {
  const auto position = aLetters.find(aMode);
  // Letters are case-sensitive: 'F' gives 1, 'f' gives nothing.
  if (aMode == '\0' || position == std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(position);
}

std::string Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = aText.find_last_not_of(' ');
  // Only blanks are trimmed, not tabs or line breaks.
  return std::string(aText.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::uint8_t> UDPModeNumber(char aMode) {
  return ModeNumber(aMode, "RFI");
}
std::optional<std::uint8_t> USBModeNumber(char aMode) {
  return ModeNumber(aMode, "RFIPD");
}

std::array<std::uint8_t, UDPHeaderSize> BuildUDPReadRequest(std::uint32_t aAddress,
                                                            std::uint16_t aLen,
                                                            std::uint8_t aModeNumber) {
  std::array<std::uint8_t, UDPHeaderSize> request{};
  WriteLE32(request, 0, aAddress);
  WriteLE16(request, 4, aLen);
  // Reading 16 bytes at 0x100 in space 'F' gives 00 01 00 00 10 00 81 00.
  request[6] = static_cast<std::uint8_t>(aModeNumber | ReadFunctionFlag);
  return request;
}

std::vector<std::uint8_t> BuildUDPWriteRequest(std::uint32_t aAddress, std::uint8_t aModeNumber,
                                               std::span<const std::uint8_t> aData) {
  std::vector<std::uint8_t> request(UDPHeaderSize + aData.size());
  WriteLE32(request, 0, aAddress);
  WriteLE16(request, 4, static_cast<std::uint16_t>(aData.size()));
  request[6] = aModeNumber;
  std::copy(aData.begin(), aData.end(), request.begin() + UDPHeaderSize);
  return request;
}

std::array<std::uint8_t, UDPHeaderSize> BuildUDPIdentificationRequest() {
  std::array<std::uint8_t, UDPHeaderSize> request{};
  // Address and length stay zero; only the function byte is set.
  request[6] = IdentificationFunction;
  return request;
}

std::string UDPIdentificationText(std::span<const std::uint8_t> aPayload) {
  std::string text;
  std::size_t start = 0;
  // Payload "AB\0C\0D" gives "AB C": "D" has no ending 0 and is dropped.
  for (int taken = 0; taken < 3 && start < aPayload.size(); ++taken) {
    const auto end = std::find(aPayload.begin() + static_cast<std::ptrdiff_t>(start),
                               aPayload.end(), std::uint8_t{0});
    if (end == aPayload.end()) {
      break;  // a string without its ending 0 byte is not taken
    }
    const auto length = static_cast<std::size_t>(end - aPayload.begin()) - start;
    if (taken > 0) {
      text += ' ';
    }
    text.append(reinterpret_cast<const char*>(aPayload.data() + start), length);
    // Moves past the 0 byte to the next string.
    start += length + 1;
  }
  return platform::Cp1251ToUtf8(text);
}

std::string USBIdentificationText(std::span<const std::uint8_t> aPayload) {
  std::string text(aPayload.begin(), aPayload.end());
  // Payload "AB\0\0" becomes "AB  " and trims to "AB".
  std::replace(text.begin(), text.end(), '\0', ' ');
  return platform::Cp1251ToUtf8(Trim(text));
}

std::uint8_t USBChecksum(std::span<const std::uint8_t> aBytes) {
  // The sum runs in unsigned int and is cut to its low byte: bytes 1 and 2 give 258, so 2.
  return static_cast<std::uint8_t>(std::accumulate(aBytes.begin(), aBytes.end(), 255U));
}

void BuildUSBReadRequest(std::span<std::uint8_t, USBReportBufferSize> aReport,
                         std::uint32_t aAddress, std::uint8_t aFunction, std::uint8_t aLen) {
  // Zero-filled first, so the report ID at byte 0 and every unused byte are 0.
  std::fill(aReport.begin(), aReport.end(), std::uint8_t{0});
  WriteLE32(aReport, 1, aAddress);
  aReport[5] = aFunction;
  aReport[6] = aLen;
  // Bytes 1 to 6 hold address, function and length; the checksum follows at byte 7.
  aReport[7] = USBChecksum(aReport.subspan(1, 6));
}

bool BuildUSBWriteRequest(std::span<std::uint8_t, USBReportBufferSize> aReport,
                          std::uint32_t aAddress, std::uint8_t aFunction,
                          std::span<const std::uint8_t> aData) {
  std::fill(aReport.begin(), aReport.end(), std::uint8_t{0});
  // Data starts at byte 7 and the checksum needs one byte after it, so 256 - 8 = 248 bytes fit; a
  // refused buffer is left all zero.
  if (aData.size() > USBReportBufferSize - 8) {
    return false;
  }
  WriteLE32(aReport, 1, aAddress);
  aReport[5] = aFunction;
  aReport[6] = static_cast<std::uint8_t>(aData.size());
  std::copy(aData.begin(), aData.end(), aReport.begin() + 7);
  aReport[7 + aData.size()] = USBChecksum(aReport.subspan(1, 6 + aData.size()));
  return true;
}

}  // namespace vx8
