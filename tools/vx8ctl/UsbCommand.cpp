// vx8ctl usb: lists the converters attached by USB with their titles, as the manager's USB
// search shows them.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "TextColumns.h"
#include "USBDeviceSearch.h"

namespace vx8::ctl {
namespace {

int RunUsb() {
  const auto devices = SearchUSBDevices();
  if (devices.empty()) {
    std::cout << "Преобразователи на USB не найдены\n";
    return ExitSuccess;
  }
  const std::string techHeader = "Штрихкод";
  const std::string titleHeader = "Название";
  // The title column is as wide as the widest title, or the header if that is wider.
  std::size_t titleWidth = Width(titleHeader);
  for (const auto& device : devices) {
    titleWidth = std::max(titleWidth, Width(device.Title));
  }
  // The fixed 10 fits an eight-character tech number plus two blanks. "PID" plus three blanks
  // matches the four hex digits plus two blanks printed below.
  std::cout << Padded(techHeader, 10) << Padded(titleHeader, titleWidth + 2) << "PID   Путь\n";
  for (const auto& device : devices) {
    char pid[8];
    // %04X gives at least four upper-case hex digits, e.g. 0x1a prints as "001A"; the buffer holds
    // seven characters and the terminator.
    std::snprintf(pid, sizeof pid, "%04X", static_cast<unsigned>(device.PID));
    std::cout << Padded(device.TechNumber, 10) << Padded(device.Title, titleWidth + 2) << pid
              << "  " << device.Path << '\n';
  }
  return ExitSuccess;
}

}  // namespace

void AddUsbCommand(CLI::App& aApp, int& aExitCode) {
  auto* command = aApp.add_subcommand(
      "usb", "List the converters attached by USB with their tech numbers and titles");
  // The callback runs only when "usb" is the chosen subcommand, and it writes its result into the
  // exit code main returns.
  command->callback([&aExitCode] { aExitCode = RunUsb(); });
}

}  // namespace vx8::ctl
