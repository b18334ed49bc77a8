// vx8ctl: the command-line manager of the VX8 bridge, for people without a desktop and for
// scripts.

#include <iostream>

#include "Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Command-line manager of the VX8 bridge"};
  app.require_subcommand(1);
  int exitCode = vx8::ctl::ExitSuccess;
  vx8::ctl::AddInfoCommand(app, exitCode);
  vx8::ctl::AddUsbCommand(app, exitCode);
  vx8::ctl::AddListCommand(app, exitCode);
  vx8::ctl::AddAddCommand(app, exitCode);
  vx8::ctl::AddEditCommand(app, exitCode);
  vx8::ctl::AddDeleteCommand(app, exitCode);
  vx8::ctl::AddServiceCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? vx8::ctl::ExitSuccess : vx8::ctl::ExitUsage;
  }
  return exitCode;
}
