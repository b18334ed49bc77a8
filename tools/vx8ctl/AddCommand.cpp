// vx8ctl add <VCP> <USB|Ethernet> <address> <RS-232|RS-485>: a new pairing, checked as the
// manager's dialog checks it, added by the service; prints the new pairing's GUID and the
// service's notes.

#include <iostream>
#include <memory>
#include <set>

#include "Commands.h"
#include "PairingRequest.h"

namespace vx8::ctl {
namespace {

struct TAddOptions {
  TLinkArguments Link;
  double TimeoutSeconds = DefaultTimeoutSeconds;
};

int RunAdd(const TAddOptions& aOptions) {
  const TVX8Items items = LoadItems();
  CheckLink(aOptions.Link, items, nullptr, "");
  nlohmann::ordered_json command = {{"command", "add"}};
  AppendLink(command, aOptions.Link);

  std::set<TGUID> known;
  for (const auto& item : items) {
    known.insert(item->GUID());
  }
  const int code = SendCommand(command, aOptions.TimeoutSeconds);
  if (code == ExitSuccess) {
    // The answer does not name the new pairing: it is the one of that name that is new.
    TVX8Items after;
    try {
      LoadVX8Items(after, {});  // load errors were reported above
    } catch (const std::exception&) {
    }
    for (const auto& item : after) {
      if (!known.contains(item->GUID()) && item->VCP() == aOptions.Link.VCP) {
        std::cout << item->GUID().ToText() << '\n';
      }
    }
  }
  return code;
}

}  // namespace

void AddAddCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TAddOptions>();
  auto* command = aApp.add_subcommand("add", "Add a pairing of a local port with a converter");
  AddLinkArguments(*command, options->Link);
  AddTimeoutOption(*command, options->TimeoutSeconds);
  command->callback(
      [options, &aExitCode] { aExitCode = Guarded([&] { return RunAdd(*options); }); });
}

}  // namespace vx8::ctl
