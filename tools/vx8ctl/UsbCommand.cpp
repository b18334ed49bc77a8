// vx8ctl usb: lists the converters attached by USB with their titles, as the manager's USB
// search shows them.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "USBDeviceSearch.h"

namespace vx8::ctl {
namespace {

// Characters (not bytes) of UTF-8 text, for lining up columns.
std::size_t Width(std::string_view aText) {
  std::size_t width = 0;
  for (const char c : aText) {
    width += (static_cast<unsigned char>(c) & 0xC0U) != 0x80 ? 1 : 0;
  }
  return width;
}

std::string Padded(const std::string& aText, std::size_t aWidth) {
  return aText + std::string(aWidth - std::min(aWidth, Width(aText)), ' ');
}

int RunUsb() {
  const auto devices = SearchUSBDevices();
  if (devices.empty()) {
    std::cout << "Преобразователи на USB не найдены\n";
    return ExitSuccess;
  }
  const std::string techHeader = "Штрихкод";
  const std::string titleHeader = "Название";
  std::size_t titleWidth = Width(titleHeader);
  for (const auto& device : devices) {
    titleWidth = std::max(titleWidth, Width(device.Title));
  }
  std::cout << Padded(techHeader, 10) << Padded(titleHeader, titleWidth + 2) << "PID   Путь\n";
  for (const auto& device : devices) {
    char pid[8];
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
  command->callback([&aExitCode] { aExitCode = RunUsb(); });
}

}  // namespace vx8::ctl
