/*
 * Renders a converter configuration as Russian-labelled "Name: value" lines, each ending in a
 * newline. Small local helpers turn boolean bytes, the Ethernet speed code and the three stored
 * MAC bytes into text; IP addresses and port descriptions come from functions of the configuration
 * unit.
 */
#include "ConfigText.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace vx8 {
namespace {

std::string_view YesNo(TBoolByte aValue) {
  return aValue != 0 ? "да" : "нет";
}

std::string EthernetSpeed(std::uint8_t aCode) {
  static constexpr std::array<std::string_view, 3> kNames = {"автоматически", "100 Мбит/с",
                                                             "10 Мбит/с"};
  // Codes 0 to 2 have names; any other code shows as "?" and its decimal value, so code 7 gives
  // "?7".
  return aCode < kNames.size() ? std::string(kNames[aCode]) : "?" + std::to_string(aCode);
}

std::string MACText(const std::uint8_t (&aMAC)[3]) {
  // Sixteen chars hold the eight-char "XX-XX-XX" and its terminator with room to spare.
  char text[16];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X", static_cast<unsigned>(aMAC[0]),
                static_cast<unsigned>(aMAC[1]), static_cast<unsigned>(aMAC[2]));
  return text;
}

}  // namespace

std::string ConfigText(const TVX8Config& aConfig) {
  std::string text;
  // Each call appends one line, so the order of the calls below is the order of the lines in the
  // result.
  auto line = [&text](std::string_view aName, const std::string& aValue) {
    text.append(aName).append(": ").append(aValue).push_back('\n');
  };
  line("Штрихкод", aConfig.SerialNumber());
  line("IP-адрес", IPv4Text(aConfig.IP));
  line("Маска подсети", IPv4Text(aConfig.Mask));
  line("Шлюз", IPv4Text(aConfig.Gate));
  line("MAC", MACText(aConfig.MAC));
  line("DHCP", std::string(YesNo(aConfig.DHCP)));
  line("Скорость Ethernet", EthernetSpeed(aConfig.Speed));
  // Any nonzero byte counts as half duplex.
  line("Дуплекс", aConfig.HalfDuplex != 0 ? "полудуплекс" : "полный дуплекс");
  line("RS-232", aConfig.RS232Description());
  line("RS-485", aConfig.RS485Description());
  line("Подключений RS-232", std::to_string(aConfig.RS232Count));
  line("Подключений RS-485", std::to_string(aConfig.RS485Count));
  return text;
}

}  // namespace vx8
