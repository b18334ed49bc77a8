// vx8ctl service install|uninstall|start|stop|status: the manager's service actions. Each
// action asks for administrator rights the way the service-control helpers do (pkexec when not
// root) and waits until the service has reached the state it asked for; Ctrl-C ends the wait
// without a message, as cancelling the manager's progress window does.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "Commands.h"
#include "ServiceUtilityUnit.h"
#include "VX8ServiceUtilityUnit.h"
#include "platform/ServiceControl.h"
#include "platform/Signals.h"

namespace vx8::ctl {
namespace {

struct TServiceOptions {
  std::string Action;
  double TimeoutSeconds = 90.0;
};

struct TServiceAction {
  const char* Name;
  std::function<bool()> Run;       // false (or an exception) when it cannot be done
  std::function<bool()> Reached;   // the state the action aims at
  std::chrono::milliseconds Step;  // how often the state is asked for
  const char* FailedMessage;       // when Run fails, or the awaited installer did not work
  bool NeedsProgram;               // runs the service program
};

const TServiceAction kActions[] = {
    {"install",
     [] {
       InstallVX8Service(false);
       return true;
     },
     IsVX8ServiceInstalled, std::chrono::milliseconds(100), "Ошибка установки службы!", true},
    {"uninstall",
     [] {
       UninstallVX8Service(false);
       return true;
     },
     [] { return !IsVX8ServiceInstalled(); }, std::chrono::milliseconds(100),
     "Ошибка удаления службы!", true},
    {"start", StartVX8Service, IsVX8ServiceRunning, std::chrono::milliseconds(100),
     "Не удалось запустить службу ВХ-8!", false},
    {"stop", StopVX8Service, IsVX8ServiceStopped, std::chrono::milliseconds(50),
     "Не удалось остановить службу ВХ-8!", false},
};

const char* StateText() {
  if (!IsVX8ServiceInstalled()) {
    return "Служба ВХ-8 не установлена!";
  }
  switch (GetServiceState(VX8ServiceName)) {
    case ServiceStateRunning:
      return "Служба ВХ-8 работает";
    case ServiceStateStartPending:
      return "Служба ВХ-8 запускается";
    case ServiceStateStopPending:
      return "Служба ВХ-8 останавливается";
    default:
      return "Служба ВХ-8 остановлена!";
  }
}

int RunAction(const TServiceAction& aAction, double aTimeoutSeconds) {
  if (aAction.NeedsProgram && !std::filesystem::is_regular_file(VX8ServiceProgram())) {
    std::cerr << "Исполняемый файл службы " << VX8ServiceProgramName
              << " не найден в папке с программой!\n";
    return ExitFailure;
  }
  // Installing with the rights waits for the installer, which reports its outcome only by
  // the state it leaves behind.
  const bool awaited = aAction.NeedsProgram && platform::HasAdministratorRights();
  const platform::TInterruptCatcher interrupt;
  try {
    if (!aAction.Run()) {
      std::cerr << aAction.FailedMessage << '\n';
      return ExitFailure;
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return ExitFailure;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::llround(aTimeoutSeconds * 1000.0));
  while (!aAction.Reached()) {
    if (awaited) {
      std::cerr << aAction.FailedMessage << '\n';
      return ExitFailure;
    }
    if (interrupt.Caught()) {
      return ExitTimeout;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::cerr << StateText() << '\n';
      return ExitTimeout;
    }
    std::this_thread::sleep_for(aAction.Step);
  }
  return ExitSuccess;
}

int RunService(const TServiceOptions& aOptions) {
  if (aOptions.Action == "status") {
    std::cout << StateText() << '\n';
    return ExitSuccess;
  }
  for (const auto& action : kActions) {
    if (aOptions.Action == action.Name) {
      return RunAction(action, aOptions.TimeoutSeconds);
    }
  }
  return ExitUsage;  // the parser admits only the names above
}

}  // namespace

void AddServiceCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TServiceOptions>();
  auto* command = aApp.add_subcommand(
      "service", "Install, uninstall, start or stop the VX8 service, or show its state");
  command->add_option("action", options->Action, "What to do")
      ->required()
      ->check(CLI::IsMember({"install", "uninstall", "start", "stop", "status"}));
  command
      ->add_option("--timeout", options->TimeoutSeconds,
                   "Seconds to wait for the service to reach the new state")
      ->default_val(90.0)
      ->check(CLI::PositiveNumber);
  command->callback([options, &aExitCode] { aExitCode = RunService(*options); });
}

}  // namespace vx8::ctl
