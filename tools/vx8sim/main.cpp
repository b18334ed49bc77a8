// vx8sim: simulated VX8 converters on loopback addresses, for tests, demos and manual use.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "ExchangeUtilityUnit.h"
#include "Simulator.h"
#include "VX8ClassesUnit.h"
#include "platform/Signals.h"

namespace {

// "ADDRESS" or "ADDRESS=TECHNUMBER", for example 127.0.0.2=12345678.
vx8::sim::TConverterSettings ParseConverter(const std::string& aText) {
  // Without '=' the whole text is the address and the settings' default tech number is kept, and
  // it is checked like a given one.
  vx8::sim::TConverterSettings settings;
  const auto equals = aText.find('=');
  settings.Address = aText.substr(0, equals);
  if (equals != std::string::npos) {
    settings.TechNumber = aText.substr(equals + 1);
  }
  // Simulated converters live on loopback only: nothing they send can leave the machine.
  const auto address = vx8::IPv4FromText(settings.Address);
  // The address's top byte must be 127, as in 127.0.0.2.
  if (!address || (*address >> 24U) != 127) {
    throw CLI::ValidationError("--eth", "not a loopback address (127.x.y.z): " + settings.Address);
  }
  if (settings.TechNumber.size() != 8 ||
      settings.TechNumber.find_first_not_of("0123456789") != std::string::npos) {
    throw CLI::ValidationError("--eth", "a tech number has eight digits: " + settings.TechNumber);
  }
  return settings;
}

// A USB converter on the simulated HID bus:
// TECHNUMBER[,pid=0x1002][,report=65][,old][,utf16][,fault=checksum|refuse|fe][,delay=MS].
struct TUSBConverterText {
  vx8::sim::TConverterSettings Converter;
  vx8::sim::TUSBSettings USB;
  vx8::sim::TUSBFault Fault = vx8::sim::TUSBFault::None;
  int DelayMs = 0;
};

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x1002" gives 4098. Trailing
// characters, an empty value or a value above aMax are rejected as a validation error.
unsigned long Number(const std::string& aWord, const std::string& aValue, unsigned long aMax) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(aValue, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != aValue.size() || value > aMax) {
    throw CLI::ValidationError("--usb", "bad number in " + aWord);
  }
  return value;
}

TUSBConverterText ParseUSBConverter(const std::string& aText) {
  TUSBConverterText result;
  std::stringstream words(aText);
  std::string word;
  // The first comma-separated word is always the tech number; the remaining words are settings.
  std::getline(words, result.Converter.TechNumber, ',');
  if (result.Converter.TechNumber.size() != 8 ||
      result.Converter.TechNumber.find_first_not_of("0123456789") != std::string::npos) {
    throw CLI::ValidationError("--usb",
                               "a tech number has eight digits: " + result.Converter.TechNumber);
  }
  while (std::getline(words, word, ',')) {
    const auto equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    // Numeric settings match on the key before '='. Flags and faults match the whole word, so
    // "old=1" is rejected as unknown.
    if (key == "pid") {
      result.Converter.ProductID = static_cast<std::uint16_t>(Number(word, value, 0xFFFF));
    } else if (key == "report") {
      result.USB.ReportLength = static_cast<std::uint16_t>(Number(word, value, 0xFFFF));
    } else if (key == "delay") {
      // Capped at 60000 ms before the cast to int.
      result.DelayMs = static_cast<int>(Number(word, value, 60000));
    } else if (word == "old") {
      result.USB.OldModel = true;
    } else if (word == "utf16") {
      result.USB.TechNumberUTF16 = true;
    } else if (word == "fault=checksum") {
      result.Fault = vx8::sim::TUSBFault::BadChecksum;
    } else if (word == "fault=refuse") {
      result.Fault = vx8::sim::TUSBFault::Refuse;
    } else if (word == "fault=fe") {
      result.Fault = vx8::sim::TUSBFault::StatusFE;
    } else {
      throw CLI::ValidationError("--usb", "unknown setting " + word);
    }
  }
  return result;
}

void PrintSerialBridge(vx8::sim::TSimConverter& aConverter) {
  for (auto interface : {vx8::TVX8Interface::RS232, vx8::TVX8Interface::RS485}) {
    std::cout << "serial " << aConverter.Settings().TechNumber << ' '
              << vx8::VX8InterfaceText(interface) << ' '
              << aConverter.Serial(interface).BridgeToPty() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated VX8 converters on loopback addresses"};
  std::vector<std::string> converters;
  std::vector<std::string> usbConverters;
  std::string hidBus;
  bool serialPty = false;
  bool broadcast = false;
  bool udpOnly = false;
  std::string logFile;
  std::string fault = "none";
  int delayMs = 0;
  app.add_option("--eth", converters,
                 "A converter on a loopback address, as ADDRESS or ADDRESS=TECHNUMBER");
  app.add_option("--usb", usbConverters,
                 "A converter on the simulated HID bus, as TECHNUMBER[,pid=0x1002][,report=65]"
                 "[,old][,utf16][,fault=checksum|refuse|fe][,delay=MS]");
  app.add_option("--hid-bus", hidBus,
                 "Serve the simulated HID bus on this Unix socket (programs find it through "
                 "VX8_HID_SIM)");
  app.add_flag("--serial-pty", serialPty,
               "Bridge every serial interface to a pseudo-terminal instead of echoing");
  app.add_flag("--broadcast", broadcast,
               "Also answer identification broadcasts on 127.255.255.255 (inside a test's "
               "own network namespace)");
  app.add_flag("--udp-only", udpOnly,
               "Serve UDP 1337 only, leaving TCP 1338 and 1339 to another program");
  app.add_option("--log", logFile, "Append one line per received request to this file");
  app.add_option("--fault", fault, "UDP fault of every converter")
      ->check(CLI::IsMember({"none", "silent", "short", "refuse"}));
  int unreliable = 0;
  app.add_option("--unreliable", unreliable,
                 "Percent of UDP requests that go wrong (half unanswered, half answered late)")
      ->check(CLI::Range(0, 100));
  app.add_option("--delay", delayMs, "Delay every UDP answer by this many milliseconds")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);
  // At least one converter of either kind is needed, and USB converters need a bus path to be
  // served on.
  if (converters.empty() && usbConverters.empty()) {
    return app.exit(CLI::RequiredError("--eth or --usb"));
  }
  if (!usbConverters.empty() && hidBus.empty()) {
    return app.exit(CLI::RequiredError("--hid-bus (for --usb)"));
  }

  // Stop cleanly on Ctrl-C or SIGTERM: blocked here (and in the I/O thread), awaited below.
  vx8::platform::BlockTerminationSignals();

  vx8::sim::TSimulatorOptions options;
  options.Broadcast = broadcast;
  // With --udp-only no TCP data ports are opened, leaving 1338 and 1339 free.
  options.TCP = !udpOnly;
  options.KeepRequests = false;
  if (!logFile.empty()) {
    options.LogFile = logFile;
  }
  if (!hidBus.empty()) {
    options.HidBus = hidBus;
  }
  vx8::sim::TSimulator simulator(options);
  // The CLI check limits the text to four values, so anything other than the three named faults is
  // "none".
  const vx8::sim::TFault faultValue = fault == "silent"   ? vx8::sim::TFault::Silent
                                      : fault == "short"  ? vx8::sim::TFault::Short
                                      : fault == "refuse" ? vx8::sim::TFault::Refuse
                                                          : vx8::sim::TFault::None;
  // Every Ethernet converter gets the same UDP fault, delay and unreliability. A parse error exits
  // through the CLI's error handling before the simulator starts.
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
    converter.SetUnreliable(unreliable);
  }
  for (const auto& text : usbConverters) {
    TUSBConverterText parsed;
    try {
      parsed = ParseUSBConverter(text);
    } catch (const CLI::Error& error) {
      return app.exit(error);
    }
    // USB converters take their fault and delay from their own text instead of the global options.
    auto& device = simulator.AddUSBConverter(parsed.Converter, parsed.USB);
    device.SetFault(parsed.Fault);
    device.SetDelay(std::chrono::milliseconds(parsed.DelayMs));
  }
  try {
    // Start is where sockets and the bus are opened, so a failure there is reported and exits with
    // status 1.
    simulator.Start();
  } catch (const std::exception& error) {
    std::cerr << "vx8sim: " << error.what() << '\n';
    return 1;
  }
  for (const auto& converter : simulator.Converters()) {
    std::cout << "converter " << converter->Settings().TechNumber << " on "
              << converter->Settings().Address << ":" << options.UDPPort
              << (udpOnly ? " (no data ports)\n" : " (data on TCP 1338 and 1339)\n");
  }
  for (const auto& device : simulator.USBDevices()) {
    char pid[8];
    // Prints the product ID as four uppercase hex digits, so 0x1002 shows as "1002"; the buffer
    // holds those and the terminator.
    std::snprintf(pid, sizeof pid, "%04X", static_cast<unsigned>(device->ProductID()));
    std::cout << "usb converter " << device->Converter().Settings().TechNumber << " at "
              << simulator.HidBus().PathOf(*device) << " PID=" << pid
              << " report=" << device->Settings().ReportLength << '\n';
  }
  try {
    // One line per interface gives each converter's pseudo-terminal; a failure to create one ends
    // the program with status 1.
    if (serialPty) {
      for (const auto& converter : simulator.Converters()) {
        PrintSerialBridge(*converter);
      }
      for (const auto& device : simulator.USBDevices()) {
        PrintSerialBridge(device->Converter());
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "vx8sim: " << error.what() << '\n';
    return 1;
  }
  // endl flushes, so a reader of stdout sees every converter line before "ready".
  std::cout << "ready" << std::endl;

  // Blocks until Ctrl-C or SIGTERM, then stops the simulator before returning 0.
  vx8::platform::WaitForTerminationSignal();
  simulator.Stop();
  return 0;
}
