// The systemd backend of the service facility against a stand-in service manager on a private
// bus (systemd does not run here), and the service's reports on a notification socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "Paths.h"
#include "TestSupport.h"
#include "VX8ServiceUtilityUnit.h"
#include "platform/linux/ServiceBackends.h"

namespace vx8 {
namespace {

using namespace platform::detail;

// A bus daemon of its own (a session bus: every call allowed) on a socket in the scratch root, with
// the stand-in manager on it; the process's "system bus" is that one while the fixture lives.
class SystemdBackend : public testing::Test {
 protected:
  void SetUp() override {
    const auto socket = "unix:path=" + (FRoot.Path() / "bus").string();
    FBus = std::make_unique<test::TChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address",
                                                         "--address=" + socket});
    ASSERT_TRUE(FBus->WaitForOutput("unix:")) << FBus->Output();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", socket.c_str(), 1);
    FManager = std::make_unique<test::TChildProcess>(test::TestBinDir() / "vx8test_fakesystemd",
                                                     std::vector<std::string>{});
    ASSERT_TRUE(FManager->WaitForOutput("ready\n")) << FManager->Output();
  }
  void TearDown() override {
    FManager.reset();
    FBus.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // The manager's record of action calls.
  [[nodiscard]] std::string Calls() const {
    const auto output = FManager->Output();
    return output.substr(output.find("ready\n") + 6);
  }

  test::TScratchRoot FRoot;
  std::unique_ptr<test::TChildProcess> FBus;
  std::unique_ptr<test::TChildProcess> FManager;
};

TEST_F(SystemdBackend, InstallStartStopRemoveThroughTheManager) {
  EXPECT_FALSE(SystemdInstalled("vx8"));
  EXPECT_EQ(SystemdState("vx8"), platform::ServiceStateUnknown);
  try {
    SystemdStart("vx8");
    ADD_FAILURE() << "a unit that is not there started";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT) << error.what();  // as the supervisor says it
  }

  SystemdAfterInstall("vx8");
  EXPECT_TRUE(SystemdInstalled("vx8"));
  EXPECT_EQ(SystemdState("vx8"), platform::ServiceStateStopped);
  EXPECT_FALSE(SystemdMainPid("vx8").has_value());

  SystemdStart("vx8");
  EXPECT_EQ(SystemdState("vx8"), platform::ServiceStateRunning);
  EXPECT_EQ(SystemdMainPid("vx8"), 4242);
  SystemdStop("vx8");
  EXPECT_EQ(SystemdState("vx8"), platform::ServiceStateStopped);

  SystemdBeforeRemove("vx8");
  SystemdReload();
  EXPECT_FALSE(SystemdInstalled("vx8"));
  EXPECT_EQ(Calls(),
            "StartUnit vx8.service replace\n"
            "Reload\n"
            "EnableUnitFiles vx8.service 0 0\n"
            "Reload\n"
            "StartUnit vx8.service replace\n"
            "StopUnit vx8.service replace\n"
            "DisableUnitFiles vx8.service 0\n"
            "Reload\n");
}

TEST_F(SystemdBackend, WithoutAManagerQueriesAnswerNoAndActionsRaise) {
  FManager.reset();
  EXPECT_FALSE(SystemdInstalled("vx8"));
  EXPECT_EQ(SystemdState("vx8"), platform::ServiceStateUnknown);
  EXPECT_THROW(SystemdStop("vx8"), std::system_error);
}

// Started by systemd (Type=notify), the service reports on its notification socket and leaves
// the supervisor's files alone.
TEST(ServiceReports, GoToTheNotificationSocketWhenThereIsOne) {
  test::TScratchRoot root;
  const auto path = root.Path() / "notify";
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);

  ReportVX8ServiceReady();
  ReportVX8ServiceStopping();
  ReportVX8ServiceStopped();
  ::unsetenv("NOTIFY_SOCKET");
  std::string received;
  char buffer[64];
  for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(got)).append("|");
  }
  ::close(socket);
  EXPECT_EQ(received, "READY=1|STOPPING=1|");
  EXPECT_FALSE(std::filesystem::exists(paths::RunDir() / "vx8.pid"));
}

}  // namespace
}  // namespace vx8
