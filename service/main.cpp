// VX8Service: turns every configured pairing into a working local port.
//
//   VX8Service                     runs the service in the foreground (as systemd starts it)
//   VX8Service installservice [silent] [run]   installs (and starts) the service, elevated
//   VX8Service uninstallservice [silent]       uninstalls it, elevated
//   VX8Service /install [/silent]  registers the service (needs administrator rights)
//   VX8Service /uninstall [/silent]  stops it, removes every pairing's port pair, unregisters
//   VX8Service /start | /stop      starts or stops the registered service
//
// Switches start with "-" or "/" and are compared without regard to letter case. The exit code
// is 0 only on success.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "COM0COMUnit.h"
#include "PairingListUnit.h"
#include "Paths.h"
#include "ServiceUnit.h"
#include "ServiceUtilityUnit.h"
#include "VX8ServiceUtilityUnit.h"
#include "platform/EventLog.h"
#include "platform/Process.h"
#include "platform/Signals.h"

namespace {

using namespace vx8;

std::string Lower(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return aText;
}

// The switches given, without their "-" or "/", in lower case.
std::set<std::string> Switches(int argc, char** argv) {
  std::set<std::string> switches;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.size() > 1 && (word[0] == '-' || word[0] == '/')) {
      switches.insert(Lower(word.substr(word[1] == '-' ? 2 : 1)));
    }
  }
  return switches;
}

bool LogCOM0COMRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (Lower(argv[i]).find("logcom0com") != std::string::npos) {
      return true;
    }
  }
  const char* variable = std::getenv(VX8LogCOM0COMVariable);  // NOLINT(concurrency-mt-unsafe)
  return variable != nullptr && std::string(variable) == "1";
}

// Reports the outcome of an action as the service framework does: on standard output unless
// silent, and by the exit code always.
int Outcome(bool aSilent, bool aDone, const std::string& aText) {
  if (!aSilent) {
    (aDone ? std::cout : std::cerr) << aText << '\n';
  }
  return aDone ? 0 : 1;
}

// Stops the service, removes the port pair of every pairing and removes the registration.
void UninstallHook() {
  SendServiceControl(VX8ServiceName, ServiceControlStop);
  const auto deadline =
      std::chrono::steady_clock::now() + VX8StopWaitLimit + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = GetServiceState(VX8ServiceName);
    if (state == ServiceStateStopped || state == ServiceStateUnknown) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  COM0COMPath = paths::COM0COMDir().string();
  if (std::filesystem::is_regular_file(SetupcPath())) {
    std::vector<std::string> names;
    try {
      names = PairingNames();
    } catch (const std::exception&) {
    }
    for (const auto& name : names) {
      try {
        const int index = COM0COMFindIndex(ReadPairing(name).VCP);
        if (index != -1) {
          COM0COMRemove(index);
        }
      } catch (const std::exception&) {
        // an entry that cannot be read is skipped
      }
    }
  }
  UnregisterVX8Service();
}

int RunService(bool aLogCOM0COM) {
  TVX8 service({.LogCOM0COM = aLogCOM0COM});
  std::thread signals([&service] {
    platform::WaitForTerminationSignal();
    ReportVX8ServiceStopping();
    service.RequestStop();
  });
  int code = 0;
  try {
    service.Run([] { ReportVX8ServiceReady(); });
  } catch (const std::exception& error) {
    platform::ReportEvent(std::string("Service failed on start: ") + error.what(), EventTypeError);
    code = 1;
  }
  if (code != 0) {
    platform::RaiseTermination();  // let the signal thread go
  }
  signals.join();
  ReportVX8ServiceStopped();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();
  platform::BlockTerminationSignals();
  const auto switches = Switches(argc, argv);
  const bool silent = switches.contains("silent");
  const bool logCOM0COM = LogCOM0COMRequested(argc, argv);
  try {
    if (switches.contains("installservice")) {
      InstallVX8Service(silent);
      if (switches.contains("run")) {
        StartVX8Service();
      }
      return 0;
    }
    if (switches.contains("uninstallservice")) {
      UninstallVX8Service(silent);
      return 0;
    }
    if (switches.contains("install")) {
      RegisterVX8Service(platform::ExecutablePath(), logCOM0COM);
      return Outcome(silent, true, "Service installed successfully");
    }
    if (switches.contains("uninstall")) {
      UninstallHook();
      return Outcome(silent, true, "Service uninstalled successfully");
    }
    if (switches.contains("start")) {
      StartVX8ServiceNow();
      return 0;
    }
    if (switches.contains("stop")) {
      StopVX8ServiceNow();
      return 0;
    }
  } catch (const std::exception& error) {
    return Outcome(silent, false, error.what());
  }
  return RunService(logCOM0COM);
}
