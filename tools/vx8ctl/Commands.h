#pragma once
// Each subcommand of vx8ctl registers itself on the application and sets the exit code when
// it runs. Exit codes: 0 success, 1 the operation failed (message on stderr), 2 usage,
// 3 no answer in time.

#include <CLI/CLI.hpp>

namespace vx8::ctl {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitTimeout = 3;

void AddInfoCommand(CLI::App& aApp, int& aExitCode);
void AddUsbCommand(CLI::App& aApp, int& aExitCode);
void AddListCommand(CLI::App& aApp, int& aExitCode);
void AddAddCommand(CLI::App& aApp, int& aExitCode);
void AddEditCommand(CLI::App& aApp, int& aExitCode);
void AddDeleteCommand(CLI::App& aApp, int& aExitCode);
void AddServiceCommand(CLI::App& aApp, int& aExitCode);

}  // namespace vx8::ctl
