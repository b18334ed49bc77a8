#pragma once
// What add, edit and delete share: the link arguments and their checks, the manager's list
// of pairings, and one command to the service with its answer and exit code.

#include <nlohmann/json.hpp>
#include <string>

#include "Commands.h"
#include "VX8ItemListUnit.h"

namespace vx8::ctl {

inline constexpr double DefaultTimeoutSeconds = 5.0;

// A command's failure before anything is sent: its message goes to stderr, with its exit code.
class TCommandFailure : public std::runtime_error {
 public:
  TCommandFailure(int aExitCode, const std::string& aMessage)
      : std::runtime_error(aMessage), FExitCode(aExitCode) {}
  [[nodiscard]] int ExitCode() const { return FExitCode; }

 private:
  int FExitCode;
};

// The pairing's values as given on the command line.
struct TLinkArguments {
  std::string VCP;
  std::string VX8CommunicationType;  // "USB" or "Ethernet"
  std::string VX8CommunicationAddress;
  std::string VX8Interface;  // "RS-232" or "RS-485"
};

// Adds the positionals <VCP> <USB|Ethernet> <address> <RS-232|RS-485> (all required; the two
// texts only as written here).
void AddLinkArguments(CLI::App& aCommand, TLinkArguments& aLink);
// Adds --timeout <seconds> (default 5).
void AddTimeoutOption(CLI::App& aCommand, double& aSeconds);

// The pairings as the manager lists them; entries that cannot be loaded are reported on
// stderr and left out. Throws TCommandFailure when the list cannot be read.
TVX8Items LoadItems();

// Checks aLink as the manager's settings dialog does before it sends: a port name of the
// port-name rule that is not in use (aOwnVCP, a changed pairing's current name, counts as
// free), a tech number of eight characters or a host name, and no other pairing (than
// aExcept) of the same converter interface. Throws TCommandFailure.
void CheckLink(const TLinkArguments& aLink, const TVX8Items& aItems, const TVX8Item* aExcept,
               const std::string& aOwnVCP);

// The command object's pairs after "command" (and "guid"), in the protocol's order.
void AppendLink(nlohmann::ordered_json& aCommand, const TLinkArguments& aLink);

// Sends aCommand to the service and waits at most aTimeoutSeconds; Ctrl-C cancels. Prints
// the service's notes on stdout, a failure on stderr. The exit code: success 0, an error
// answer 1, no answer or cancelled 3.
int SendCommand(const nlohmann::ordered_json& aCommand, double aTimeoutSeconds);

// Runs aBody and turns a TCommandFailure into its message on stderr and its exit code.
int Guarded(const std::function<int()>& aBody);

}  // namespace vx8::ctl
