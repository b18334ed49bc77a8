// vx8ctl edit <GUID> <VCP> <USB|Ethernet> <address> <RS-232|RS-485>: changes a listed
// pairing, checked as the manager's dialog checks it; prints the service's notes.

#include <memory>

#include "Commands.h"
#include "PairingRequest.h"

namespace vx8::ctl {
namespace {

// The GUID stays raw text until RunEdit parses it, so a malformed GUID is reported with the usage
// exit code.
struct TEditOptions {
  std::string GUID;
  TLinkArguments Link;
  double TimeoutSeconds = DefaultTimeoutSeconds;
};

// Checks run in order: GUID syntax (usage error), presence in the loaded items (failure), then
// CheckLink, given the item and its current VCP; only then is "edit" sent with the GUID and the
// link fields.
int RunEdit(const TEditOptions& aOptions) {
  const auto guid = TGUID::FromText(aOptions.GUID);
  if (!guid) {
    throw TCommandFailure(ExitUsage, "'" + aOptions.GUID + "' is not a valid GUID value");
  }
  const TVX8Items items = LoadItems();
  const TVX8Item* item = FindVX8ItemByGUID(items, *guid);
  if (item == nullptr) {
    throw TCommandFailure(ExitFailure, "Устройство " + guid->ToText() + " не найдено!");
  }
  CheckLink(aOptions.Link, items, item, item->VCP());
  nlohmann::ordered_json command = {{"command", "edit"}, {"guid", guid->ToText()}};
  AppendLink(command, aOptions.Link);
  return SendCommand(command, aOptions.TimeoutSeconds);
}

}  // namespace

void AddEditCommand(CLI::App& aApp, int& aExitCode) {
  // The options live in a shared pointer that the callback lambda copies, so they outlive this
  // function until the parsed command runs.
  auto options = std::make_shared<TEditOptions>();
  auto* command = aApp.add_subcommand("edit", "Change a pairing, named by its GUID");
  command->add_option("guid", options->GUID, "The pairing's GUID, {XXXXXXXX-...}")->required();
  AddLinkArguments(*command, options->Link);
  AddTimeoutOption(*command, options->TimeoutSeconds);
  command->callback(
      [options, &aExitCode] { aExitCode = Guarded([&] { return RunEdit(*options); }); });
}

}  // namespace vx8::ctl
