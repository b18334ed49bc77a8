// vx8ctl info <host>: reads a converter's information block and prints what it holds.

#include <array>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "ConfigText.h"
#include "ExchangeUDPUnit.h"

namespace vx8::ctl {
namespace {

struct TInfoOptions {
  std::string Host;
};

int RunInfo(const TInfoOptions& aOptions) {
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  if (!UDPReadData(aOptions.Host, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize)) {
    std::cerr << "Не удалось прочитать информационный блок преобразователя " << aOptions.Host
              << ": нет ответа или преобразователь отказал\n";
    return ExitFailure;
  }
  TVX8Config config{};
  config.Parse(block);
  std::cout << ConfigText(config);
  return ExitSuccess;
}

}  // namespace

void AddInfoCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TInfoOptions>();
  auto* command = aApp.add_subcommand(
      "info", "Read a converter's information block over UDP 1337 and print its settings");
  command->add_option("host", options->Host, "The converter's IPv4 address or host name")
      ->required();
  command->callback([options, &aExitCode] { aExitCode = RunInfo(*options); });
}

}  // namespace vx8::ctl
