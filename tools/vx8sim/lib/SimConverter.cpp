/*
 * A converter keeps three byte spaces (RAM, flash and the information block) behind one mutex.
 * Flash is seeded with a byte pattern and the information block with a packed factory
 * configuration. Reads and writes are bounds-checked against the space they name, Config parses
 * the block back, and SetCounters stores two little-endian counters after the configuration image.
 */
#include "SimConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteOrder.h"
#include "ExchangeUtilityUnit.h"
#include "platform/TextCodec.h"

namespace vx8::sim {
namespace {

constexpr std::size_t kRamSize = 4096;
constexpr std::size_t kFlashSize = 65536;
// The two 32-bit counters sit at offsets 96 and 100, just past the 96-byte configuration image.
constexpr std::size_t kCountersOffset = 96;

// The settings a converter leaves the factory with, on its own address.
TVX8Config FactoryConfig(const TConverterSettings& aSettings) {
  TVX8Config config{};
  // The serial field is first filled with '0' characters and then overwritten by the tech number.
  // A shorter number leaves trailing '0's and a longer one is cut at the field's size.
  std::memset(config.FSerialNumber, '0', sizeof config.FSerialNumber);
  std::memcpy(config.FSerialNumber, aSettings.TechNumber.data(),
              std::min(aSettings.TechNumber.size(), sizeof config.FSerialNumber));
  // An Address that does not parse as IPv4 falls back to a fixed default.
  config.IP = IPv4FromText(aSettings.Address).value_or(0x7F000002);
  config.Mask = 0xFF000000;
  config.Gate = 0x7F000001;
  config.MAC[0] = 0x12;
  // MAC bytes 1 and 2 are the low two bytes of the IP, so converters whose addresses differ in
  // those bytes get distinct MACs.
  config.MAC[1] = static_cast<std::uint8_t>(config.IP >> 8U);
  config.MAC[2] = static_cast<std::uint8_t>(config.IP);
  config.RS232Speed = 9600;
  config.RS485Speed = 115200;
  config.RS485Parity = 1;
  config.RS232TxTimeout = 10;
  config.RS485TxTimeout = 10;
  return config;
}

}  // namespace

TSimConverter::TSimConverter(TConverterSettings aSettings)
    : FSettings(std::move(aSettings)), FRam(kRamSize), FFlash(kFlashSize), FInfo(VX8InfoBlockSize) {
  for (std::size_t i = 0; i < FFlash.size(); ++i) {
    // The pattern is truncated to a byte: byte 0 is 3, byte 1 is 10, and byte 37 is 262 mod 256,
    // which is 6.
    FFlash[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // Only the configuration image is packed; the rest of the 128-byte block stays zero until
  // SetCounters writes it.
  FactoryConfig(FSettings).Pack(
      std::span<std::uint8_t, VX8ConfigImageSize>(FInfo.data(), VX8ConfigImageSize));
}

std::vector<std::uint8_t> TSimConverter::IdentificationPayload() const {
  char tokens[64];
  // The product ID is written as four hex digits, so 0x1002 gives "PID=1002".
  std::snprintf(tokens, sizeof tokens, "VID=3412 PID=%04X EAL=0001",
                static_cast<unsigned>(FSettings.ProductID));
  const std::string strings[] = {platform::Utf8ToCp1251(FSettings.DeviceName),
                                 FSettings.TechNumber + " " + FSettings.Firmware, tokens};
  std::vector<std::uint8_t> payload;
  for (const auto& text : strings) {
    payload.insert(payload.end(), text.begin(), text.end());
    payload.push_back(0);
  }
  return payload;
}

// Unlocked itself; ReadSpace and WriteSpace call it with FMutex held.
std::vector<std::uint8_t>* TSimConverter::Space(std::uint8_t aMode) {
  switch (aMode) {
    case 0:
      return &FRam;
    case 1:
      return &FFlash;
    case 2:
      return &FInfo;
    default:
      return nullptr;
  }
}

bool TSimConverter::ReadSpace(std::uint8_t aMode, std::uint32_t aAddress,
                              std::span<std::uint8_t> aData) {
  std::lock_guard lock(FMutex);
  auto* space = Space(aMode);
  // The address is checked first, so size minus address cannot wrap. An empty read at address ==
  // size passes, while 8 bytes at 4090 in 4096-byte RAM are refused because only 6 remain.
  if (space == nullptr || aAddress > space->size() || aData.size() > space->size() - aAddress) {
    return false;
  }
  std::copy_n(space->begin() + aAddress, aData.size(), aData.begin());
  return true;
}

bool TSimConverter::WriteSpace(std::uint8_t aMode, std::uint32_t aAddress,
                               std::span<const std::uint8_t> aData) {
  std::lock_guard lock(FMutex);
  auto* space = Space(aMode);
  // For 'I' the limit is the configuration image, so the counters can be read but never written.
  const std::size_t writable = aMode == 2 ? VX8ConfigImageSize : (space ? space->size() : 0);
  if (space == nullptr || aAddress > writable || aData.size() > writable - aAddress) {
    return false;
  }
  std::copy(aData.begin(), aData.end(), space->begin() + aAddress);
  return true;
}

TVX8Config TSimConverter::Config() {
  std::lock_guard lock(FMutex);
  TVX8Config config{};
  config.Parse(std::span<const std::uint8_t, VX8InfoBlockSize>(FInfo.data(), VX8InfoBlockSize));
  return config;
}

void TSimConverter::SetCounters(std::uint32_t aRS232Count, std::uint32_t aRS485Count) {
  std::lock_guard lock(FMutex);
  WriteLE32(FInfo, kCountersOffset, aRS232Count);
  WriteLE32(FInfo, kCountersOffset + 4, aRS485Count);
}

}  // namespace vx8::sim
