// vx8ctl delete <GUID|VCP>: removes a pairing, named by its GUID or by its local port name;
// prints the service's notes.

#include <memory>

#include "Commands.h"
#include "PairingRequest.h"

namespace vx8::ctl {
namespace {

struct TDeleteOptions {
  std::string Pairing;
  double TimeoutSeconds = DefaultTimeoutSeconds;
};

// The GUID named by aPairing: the text itself when it is a GUID (listed or not: an entry that
// the list leaves out can still be removed), else the one pairing of that port name.
TGUID PairingGUID(const std::string& aPairing) {
  if (const auto guid = TGUID::FromText(aPairing)) {
    return *guid;
  }
  std::vector<TGUID> found;
  for (const auto& item : LoadItems()) {
    if (item->VCP() == aPairing) {
      found.push_back(item->GUID());
    }
  }
  if (found.empty()) {
    throw TCommandFailure(ExitFailure, "Устройство " + aPairing + " не найдено!");
  }
  if (found.size() > 1) {
    std::string message = "Локальное устройство " + aPairing +
                          " есть у нескольких устройств; укажите GUID одного из них:";
    for (const auto& guid : found) {
      message += "\n" + guid.ToText();
    }
    throw TCommandFailure(ExitFailure, message);
  }
  return found.front();
}

int RunDelete(const TDeleteOptions& aOptions) {
  const nlohmann::ordered_json command = {{"command", "delete"},
                                          {"guid", PairingGUID(aOptions.Pairing).ToText()}};
  return SendCommand(command, aOptions.TimeoutSeconds);
}

}  // namespace

void AddDeleteCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TDeleteOptions>();
  auto* command =
      aApp.add_subcommand("delete", "Delete a pairing, named by its GUID or its local port name");
  command->add_option("pairing", options->Pairing, "The pairing's GUID or local port name")
      ->required();
  AddTimeoutOption(*command, options->TimeoutSeconds);
  command->callback(
      [options, &aExitCode] { aExitCode = Guarded([&] { return RunDelete(*options); }); });
}

}  // namespace vx8::ctl
