// vx8ctl info <host> | --usb <tech number>: reads a converter's information block and prints
// what it holds.

#include <array>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "ConfigText.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeUSBWindowsUnit.h"

namespace vx8::ctl {
namespace {

// The option group below requires exactly one of the two, so only one of these fields holds text.
struct TInfoOptions {
  std::string Host;
  std::string TechNumber;  // a converter attached by USB instead
};

int RunInfo(const TInfoOptions& aOptions) {
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  // A non-empty tech number selects USB; otherwise the host is asked over UDP.
  const bool usb = !aOptions.TechNumber.empty();
  // Both paths ask for record 'I' from offset 0, a whole VX8InfoBlockSize bytes, into the
  // zero-filled block.
  const bool read = usb ? USBReadData(aOptions.TechNumber, 'I', 0, block, VX8InfoBlockSize)
                        : UDPReadData(aOptions.Host, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize);
  // A failed read is reported on stderr and returns ExitFailure directly, without an exception.
  if (!read) {
    std::cerr << "Не удалось прочитать информационный блок преобразователя "
              << (usb ? aOptions.TechNumber : aOptions.Host)
              << ": нет ответа или преобразователь отказал\n";
    return ExitFailure;
  }
  TVX8Config config{};
  // The block is parsed only after a successful read, so a config is never built from a block that
  // was only partly filled.
  config.Parse(block);
  std::cout << ConfigText(config);
  return ExitSuccess;
}

}  // namespace

void AddInfoCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TInfoOptions>();
  auto* command = aApp.add_subcommand(
      "info", "Read a converter's information block (UDP 1337 or USB) and print its settings");
  auto* converter = command->add_option_group("converter");
  converter->add_option("host", options->Host, "The converter's IPv4 address or host name");
  converter->add_option("--usb", options->TechNumber,
                        "The tech number of a converter attached by USB");
  // require_option(1) makes the parser refuse both no converter at all and both a host and --usb.
  converter->require_option(1);
  command->callback([options, &aExitCode] { aExitCode = RunInfo(*options); });
}

}  // namespace vx8::ctl
