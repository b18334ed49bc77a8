// vx8test_svcctl: the service-control helpers as another account sees them.
//
//   vx8test_svcctl UID COMMAND   takes UID as user and group (no supplementary groups), then
//     state     prints "installed=I running=R stopped=S state=N"
//     start     StartVX8Service: prints "started", or "error <errno>" when it raised
//     control   SendServiceControl("VX8", stop): prints "accepted" or "refused"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <system_error>

#include "ServiceUtilityUnit.h"
#include "VX8ServiceUtilityUnit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vx8test_svcctl UID state|start|control\n";
    return 2;
  }
  const auto id = static_cast<unsigned>(std::stoul(argv[1]));
  if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
    std::perror("setuid");
    return 2;
  }
  const std::string command = argv[2];
  if (command == "state") {
    std::cout << "installed=" << vx8::IsVX8ServiceInstalled()
              << " running=" << vx8::IsVX8ServiceRunning()
              << " stopped=" << vx8::IsVX8ServiceStopped()
              << " state=" << vx8::GetServiceState(vx8::VX8ServiceName) << std::endl;
  } else if (command == "start") {
    try {
      std::cout << (vx8::StartVX8Service() ? "started" : "false") << std::endl;
    } catch (const std::system_error& error) {
      std::cout << "error " << error.code().value() << std::endl;
    }
  } else if (command == "control") {
    std::cout << (vx8::SendServiceControl(vx8::VX8ServiceName, vx8::ServiceControlStop) ? "accepted"
                                                                                        : "refused")
              << std::endl;
  } else {
    return 2;
  }
  return 0;
}
