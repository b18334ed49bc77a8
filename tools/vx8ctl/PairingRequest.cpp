/*
 * Builds one pairing command for the service and reports its outcome. AddLinkArguments and
 * AddTimeoutOption bind the command-line values to a TLinkArguments and a timeout. LoadItems and
 * CheckLink test those values against the port-name rule, the port names in use and the existing
 * pairings. AppendLink writes them into the ordered JSON command, and SendCommand delivers it and
 * maps the answer to an exit code. Failures before sending travel as TCommandFailure, which
 * Guarded turns into stderr text and that failure's exit code.
 */
#include "PairingRequest.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "PortName.h"
#include "TextColumns.h"
#include "VX8ServiceDaemonClientUnit.h"
#include "VX8SettingsRulesUnit.h"
#include "platform/Signals.h"

namespace vx8::ctl {
namespace {

// Each line of aText (CR LF or LF breaks; empty lines left out) on a line of its own.
void PrintLines(std::ostream& aOut, const std::string& aText) {
  std::size_t begin = 0;
  // The `<=` lets the text after the last '\n' be visited as a final segment; the loop ends
  // because begin moves to end + 1, past the size.
  while (begin <= aText.size()) {
    // find returns npos for the last segment, and min clamps it to the size. For "a\r\nb" the
    // segments are "a\r" (made "a" below) and then "b".
    const std::size_t end = std::min(aText.find('\n', begin), aText.size());
    std::string line = aText.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      // Printable turns control bytes into '?', so text from the service cannot steer the
      // terminal.
      aOut << Printable(line) << '\n';
    }
    begin = end + 1;
  }
}

}  // namespace

void AddLinkArguments(CLI::App& aCommand, TLinkArguments& aLink) {
  // Positionals are taken in the order they are added here: port, type, address, interface.
  aCommand.add_option("vcp", aLink.VCP, "Local port name, e.g. COM5")->required();
  aCommand.add_option("type", aLink.VX8CommunicationType, "How the converter is reached")
      ->required()
      ->check(CLI::IsMember({"USB", "Ethernet"}));
  aCommand
      .add_option("address", aLink.VX8CommunicationAddress,
                  "The converter's tech number (USB) or host name or IPv4 address (Ethernet)")
      ->required();
  aCommand.add_option("interface", aLink.VX8Interface, "The converter's interface")
      ->required()
      ->check(CLI::IsMember({"RS-232", "RS-485"}));
}

void AddTimeoutOption(CLI::App& aCommand, double& aSeconds) {
  // PositiveNumber rejects zero and negative values, so SendCommand always gets a positive number
  // of seconds from the parser.
  aCommand.add_option("--timeout", aSeconds, "Seconds to wait for the service's answer")
      ->default_val(DefaultTimeoutSeconds)
      ->check(CLI::PositiveNumber);
}

TVX8Items LoadItems() {
  TVX8Items items;
  try {
    // Messages about single entries only go to stderr; any exception from loading is rewrapped
    // below with ExitFailure.
    LoadVX8Items(items, [](const std::string& aMessage) { std::cerr << aMessage << '\n'; });
  } catch (const std::exception& error) {
    throw TCommandFailure(ExitFailure, error.what());
  }
  return items;
}

void CheckLink(const TLinkArguments& aLink, const TVX8Items& aItems, const TVX8Item* aExcept,
               const std::string& aOwnVCP) {
  // Usage errors (ExitUsage) are checked first, and the checks that depend on the machine's state
  // (ExitFailure) come after them.
  if (!IsValidPortName(aLink.VCP)) {
    throw TCommandFailure(ExitUsage, std::string(PortNameRuleMessage) + ": " + aLink.VCP);
  }
  const auto communication = VX8CommunicationFromText(aLink.VX8CommunicationType);
  const auto interface = VX8InterfaceFromText(aLink.VX8Interface);
  // Both texts are parsed again here; if either does not map, a usage error is raised before any
  // address or port check.
  if (!communication || !interface) {
    throw TCommandFailure(ExitUsage,
                          "Тип связи должен быть USB или Ethernet, интерфейс RS-232 "
                          "или RS-485");
  }
  if (*communication == TVX8Communication::USB &&
      !IsTechNumberValid(aLink.VX8CommunicationAddress)) {
    throw TCommandFailure(
        ExitUsage, "Штрихкод ВХ-8 должен состоять из 8 символов: " + aLink.VX8CommunicationAddress);
  }
  if (*communication == TVX8Communication::Ethernet && aLink.VX8CommunicationAddress.empty()) {
    throw TCommandFailure(ExitUsage, "Не указано имя хоста или IP-адрес ВХ-8");
  }
  // The busy names depend on the detected COM0COM mode; removing aOwnVCP lets an edited pairing
  // keep its own port name without clashing with itself.
  auto busy = BusyVCPNames(DetectCOM0COMMode());
  if (!aOwnVCP.empty()) {
    busy = BusyVCPNamesExcept(std::move(busy), aOwnVCP);
  }
  if (!IsVCPNameFree(aLink.VCP, busy)) {
    // The message also proposes the name DefaultVCPName picks from the same busy set.
    throw TCommandFailure(ExitFailure, "Локальное устройство " + aLink.VCP +
                                           " уже занято; свободное имя: " + DefaultVCPName(busy));
  }
  try {
    // aExcept leaves the pairing being edited out of the duplicate search; the runtime_error it
    // throws becomes an ExitFailure.
    CheckVX8ItemDuplicate(aItems, *communication, aLink.VX8CommunicationAddress, *interface,
                          aExcept);
  } catch (const std::runtime_error& error) {
    throw TCommandFailure(ExitFailure, error.what());
  }
}

void AppendLink(nlohmann::ordered_json& aCommand, const TLinkArguments& aLink) {
  // ordered_json keeps insertion order, so these keys follow whatever the caller already put in
  // ("command", "guid").
  aCommand["vcp"] = aLink.VCP;
  aCommand["vx8communicationtype"] = aLink.VX8CommunicationType;
  aCommand["vx8communicationaddress"] = aLink.VX8CommunicationAddress;
  aCommand["vx8interface"] = aLink.VX8Interface;
}

int SendCommand(const nlohmann::ordered_json& aCommand, double aTimeoutSeconds) {
  // The catcher lives for the whole call; Cancelled reports whether Ctrl-C was caught during it.
  const platform::TInterruptCatcher interrupt;
  TVX8ServiceDaemonWait wait;
  wait.Cancelled = [&interrupt] { return interrupt.Caught(); };
  // For example, 2.5 s becomes 2500 ms; llround rounds to the nearest millisecond.
  wait.TimeLimit = std::chrono::milliseconds(std::llround(aTimeoutSeconds * 1000.0));
  try {
    PrintLines(std::cout, SendJSONToVX8ServiceDaemon(aCommand, wait));
    return ExitSuccess;
  } catch (const TVX8ServiceDaemonError& error) {
    PrintLines(std::cerr, error.what());
    // Only a Failed error means the service answered with an error. Every other kind is treated as
    // no answer or cancelled. Exceptions of other types pass on to the caller.
    return error.Kind() == TVX8ServiceDaemonError::TKind::Failed ? ExitFailure : ExitTimeout;
  }
}

int Guarded(const std::function<int()>& aBody) {
  try {
    return aBody();
  } catch (const TCommandFailure& failure) {
    PrintLines(std::cerr, failure.what());
    return failure.ExitCode();
  } catch (const std::exception& error) {
    PrintLines(std::cerr, error.what());
    return ExitFailure;
  }
}

}  // namespace vx8::ctl
