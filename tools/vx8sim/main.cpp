// vx8sim: simulated VX8 converters on loopback addresses, for tests, demos and manual use.

#include <CLI/CLI.hpp>
#include <iostream>

#include "ExchangeUtilityUnit.h"
#include "Simulator.h"
#include "platform/Signals.h"

namespace {

// "ADDRESS" or "ADDRESS=TECHNUMBER", for example 127.0.0.2=12345678.
vx8::sim::TConverterSettings ParseConverter(const std::string& aText) {
  vx8::sim::TConverterSettings settings;
  const auto equals = aText.find('=');
  settings.Address = aText.substr(0, equals);
  if (equals != std::string::npos) {
    settings.TechNumber = aText.substr(equals + 1);
  }
  // Simulated converters live on loopback only: nothing they send can leave the machine.
  const auto address = vx8::IPv4FromText(settings.Address);
  if (!address || (*address >> 24U) != 127) {
    throw CLI::ValidationError("--eth", "not a loopback address (127.x.y.z): " + settings.Address);
  }
  if (settings.TechNumber.size() != 8 ||
      settings.TechNumber.find_first_not_of("0123456789") != std::string::npos) {
    throw CLI::ValidationError("--eth", "a tech number has eight digits: " + settings.TechNumber);
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated VX8 converters on loopback addresses"};
  std::vector<std::string> converters;
  bool broadcast = false;
  std::string logFile;
  std::string fault = "none";
  int delayMs = 0;
  app.add_option("--eth", converters,
                 "A converter on a loopback address, as ADDRESS or ADDRESS=TECHNUMBER")
      ->required();
  app.add_flag("--broadcast", broadcast,
               "Also answer identification broadcasts on 127.255.255.255 (inside a test's "
               "own network namespace)");
  app.add_option("--log", logFile, "Append one line per received request to this file");
  app.add_option("--fault", fault, "UDP fault of every converter")
      ->check(CLI::IsMember({"none", "silent", "short", "refuse"}));
  app.add_option("--delay", delayMs, "Delay every UDP answer by this many milliseconds")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  // Stop cleanly on Ctrl-C or SIGTERM: blocked here (and in the I/O thread), awaited below.
  vx8::platform::BlockTerminationSignals();

  vx8::sim::TSimulatorOptions options;
  options.Broadcast = broadcast;
  if (!logFile.empty()) {
    options.LogFile = logFile;
  }
  vx8::sim::TSimulator simulator(options);
  const vx8::sim::TFault faultValue = fault == "silent" ? vx8::sim::TFault::Silent
                                      : fault == "short" ? vx8::sim::TFault::Short
                                      : fault == "refuse" ? vx8::sim::TFault::Refuse
                                                          : vx8::sim::TFault::None;
  for (const auto& text : converters) {
    vx8::sim::TConverterSettings settings;
    try {
      settings = ParseConverter(text);
    } catch (const CLI::Error& error) {
      return app.exit(error);
    }
    auto& converter = simulator.AddConverter(settings);
    converter.SetFault(faultValue);
    converter.SetDelay(std::chrono::milliseconds(delayMs));
  }
  try {
    simulator.Start();
  } catch (const std::exception& error) {
    std::cerr << "vx8sim: " << error.what() << '\n';
    return 1;
  }
  for (const auto& converter : simulator.Converters()) {
    std::cout << "converter " << converter->Settings().TechNumber << " on "
              << converter->Settings().Address << ":" << options.UDPPort << '\n';
  }
  std::cout << "ready" << std::endl;

  vx8::platform::WaitForTerminationSignal();
  simulator.Stop();
  return 0;
}
