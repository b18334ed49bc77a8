// The service-control helpers on the pidfile supervisor (systemd does not run here): a stand-in
// service program started, reported, stopped and killed for real, in a scratch root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "Paths.h"
#include "ServiceUtilityUnit.h"
#include "TestSupport.h"
#include "VX8ServiceUtilityUnit.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::filesystem::path& aPath) {
  std::ifstream file(aPath);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gone: no such process, or only its zombie is left.
bool ProcessGone(int aPid) {
  const auto stat = ReadText("/proc/" + std::to_string(aPid) + "/stat");
  return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

class ServiceSupervisor : public testing::Test {
 protected:
  void TearDown() override {
    if (const auto pid = platform::ServiceProcessId(VX8ServiceName)) {
      ::kill(*pid, SIGKILL);
    }
  }

  // Registers the stand-in service with extra environment for it.
  static void Install(const std::vector<std::pair<std::string, std::string>>& aEnvironment = {},
                      bool aLogCOM0COM = false) {
    auto definition = VX8ServiceDefinition(test::TestBinDir() / "vx8test_fakeservice", aLogCOM0COM);
    definition.Environment.insert(definition.Environment.end(), aEnvironment.begin(),
                                  aEnvironment.end());
    platform::InstallService(definition);
  }

  // The service reaches its states in its own time: wait for the state, not for a time.
  static bool WaitForState(std::uint32_t aState) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (GetServiceState(VX8ServiceName) != aState) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static int ServicePid() {
    const auto pid = platform::ServiceProcessId(VX8ServiceName);
    return pid ? *pid : -1;
  }

  static void WritePidFile(const std::string& aText) {
    std::filesystem::create_directories(paths::RunDir());
    std::ofstream(paths::RunDir() / "vx8.pid") << aText;
  }

  test::TScratchRoot FRoot;
};

TEST_F(ServiceSupervisor, NothingInstalledAnswersNoAndRefusesActions) {
  EXPECT_FALSE(IsVX8ServiceInstalled());
  EXPECT_FALSE(IsVX8ServiceRunning());
  EXPECT_FALSE(IsVX8ServiceStopped());
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateUnknown);
  EXPECT_FALSE(SendServiceControl(VX8ServiceName, ServiceControlStop));
  for (const auto& action : {StartVX8Service, StopVX8Service}) {
    try {
      action();
      ADD_FAILURE() << "an action on a service that is not installed succeeded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOENT) << error.what();
    }
  }
  // A name that cannot be a unit's names no service, whatever lies around.
  EXPECT_FALSE(ServiceExists("../vx8"));
  EXPECT_EQ(GetServiceState(""), ServiceStateUnknown);
}

TEST_F(ServiceSupervisor, InstallRegistersAStoppedServiceAndUninstallRemovesIt) {
  RegisterVX8Service("/usr/lib/vx8/VX8Service", false);
  const auto unit = FRoot.Path() / "etc/systemd/system/vx8.service";
  ASSERT_TRUE(std::filesystem::is_regular_file(unit));
  EXPECT_NE(ReadText(unit).find("ExecStart=/usr/lib/vx8/VX8Service\n"), std::string::npos);
  EXPECT_TRUE(IsVX8ServiceInstalled());
  EXPECT_TRUE(IsVX8ServiceStopped());
  EXPECT_FALSE(IsVX8ServiceRunning());
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStopped);

  UnregisterVX8Service();
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(IsVX8ServiceInstalled());
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateUnknown);
  EXPECT_NO_THROW(UnregisterVX8Service());
}

TEST_F(ServiceSupervisor, StartRunsTheUnitsProgramDetachedAndStopEndsIt) {
  Install({}, true);
  ASSERT_TRUE(StartVX8Service());
  const int pid = ServicePid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  EXPECT_TRUE(IsVX8ServiceRunning());
  EXPECT_FALSE(IsVX8ServiceStopped());
  // The recorded process is the program, with the unit's environment and its output in the
  // log, out of the caller's session.
  EXPECT_NE(ReadText(paths::RunDir() / "vx8.log")
                .find("fakeservice " + std::to_string(pid) + " VX8_LOGCOM0COM=1\n"),
            std::string::npos);
  EXPECT_NE(::getsid(pid), ::getsid(0));

  // A second start leaves the running service alone.
  StartVX8ServiceNow();
  EXPECT_EQ(ServicePid(), pid);

  ASSERT_TRUE(StopVX8Service());
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStopped);
  EXPECT_TRUE(IsVX8ServiceStopped());
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_FALSE(std::filesystem::exists(paths::RunDir() / "vx8.pid"));
  EXPECT_NO_THROW(StopVX8ServiceNow());  // stopping a stopped service changes nothing
}

TEST_F(ServiceSupervisor, AServiceNotYetReadyIsStartPending) {
  Install({{"VX8TEST_NO_READY", "1"}});
  StartVX8ServiceNow();
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStartPending);
  EXPECT_FALSE(IsVX8ServiceRunning());
  EXPECT_FALSE(IsVX8ServiceStopped());
  StopVX8ServiceNow();
  EXPECT_TRUE(IsVX8ServiceStopped());
}

TEST_F(ServiceSupervisor, AServiceThatIsEndingIsStopPending) {
  const auto release = FRoot.Path() / "release";
  Install({{"VX8TEST_HOLD_STOP", release.string()}});
  StartVX8ServiceNow();
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  const int pid = ServicePid();

  auto stop = std::async(std::launch::async, StopVX8ServiceNow);
  ASSERT_TRUE(WaitForState(ServiceStateStopPending));
  EXPECT_FALSE(IsVX8ServiceRunning());
  EXPECT_FALSE(IsVX8ServiceStopped());
  std::ofstream(release).put('x');
  stop.get();
  EXPECT_TRUE(IsVX8ServiceStopped());
  EXPECT_TRUE(ProcessGone(pid));
}

// A pidfile whose process is gone, or whose pid now belongs to another process, means
// stopped; a stop must not signal that other process, and a start starts anew.
TEST_F(ServiceSupervisor, APidfileOfAnotherProcessMeansStopped) {
  Install();
  int dead = 0;
  {
    test::TChildProcess child("/bin/true", {});
    ASSERT_EQ(child.Wait(), 0);
    dead = child.Pid();
  }
  const struct {
    const char* What;
    std::string Record;
  } cases[] = {
      {"process gone", std::to_string(dead) + " 1 running\n"},
      {"pid reused by this test", std::to_string(::getpid()) + " 1 running\n"},
      {"garbage", "running\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.What);
    WritePidFile(row.Record);
    EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStopped);
    EXPECT_FALSE(platform::ServiceProcessId(VX8ServiceName).has_value());
    EXPECT_NO_THROW(StopVX8ServiceNow());  // we are still here: no signal went to our pid
  }

  WritePidFile(std::to_string(::getpid()) + " 1 running\n");
  StartVX8ServiceNow();
  EXPECT_NE(ServicePid(), ::getpid());
  EXPECT_TRUE(WaitForState(ServiceStateRunning));
}

TEST_F(ServiceSupervisor, AKilledServiceIsStoppedAndStartsAgain) {
  Install();
  StartVX8ServiceNow();
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  const int first = ServicePid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitForState(ServiceStateStopped));

  StartVX8ServiceNow();
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  EXPECT_NE(ServicePid(), first);
}

TEST_F(ServiceSupervisor, ControlRequestsFollowTheState) {
  Install();
  EXPECT_FALSE(SendServiceControl(VX8ServiceName, ServiceControlInterrogate));
  EXPECT_FALSE(SendServiceControl(VX8ServiceName, ServiceControlStop));
  StartVX8ServiceNow();
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  EXPECT_TRUE(SendServiceControl(VX8ServiceName, ServiceControlInterrogate));
  EXPECT_FALSE(SendServiceControl(VX8ServiceName, 2));  // pause is not offered
  EXPECT_TRUE(SendServiceControl(VX8ServiceName, ServiceControlStop));
  EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStopped);
}

// Run by hand in the foreground, the service reports itself; a second instance does not take
// the first one's place.
TEST_F(ServiceSupervisor, AServiceStartedByHandIsSeenRunning) {
  Install();
  test::TChildProcess service(test::TestBinDir() / "vx8test_fakeservice", {});
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  EXPECT_EQ(ServicePid(), service.Pid());
  {
    test::TChildProcess second(test::TestBinDir() / "vx8test_fakeservice", {});
    ASSERT_TRUE(second.WaitForOutput("fakeservice"));
    second.Kill(SIGTERM);
    EXPECT_EQ(second.Wait(), 0);
  }
  EXPECT_EQ(ServicePid(), service.Pid());
  EXPECT_TRUE(IsVX8ServiceRunning());

  service.Kill(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_TRUE(IsVX8ServiceStopped());
  EXPECT_FALSE(std::filesystem::exists(paths::RunDir() / "vx8.pid"));
}

// The unit names a program that runs as root: start follows only a unit it can trust, and an
// execution failure is the start's failure.
TEST_F(ServiceSupervisor, StartRefusesWhatItCannotRun) {
  const auto unitFile = paths::SystemdUnitDir() / "vx8.service";
  const struct {
    const char* What;
    std::string ExecStart;
    mode_t Mode;
    int Error;
  } cases[] = {
      {"missing program", "/nonexistent/VX8Service", 0644, ENOENT},
      {"relative program", "VX8Service", 0644, ENOEXEC},
      {"no program", "", 0644, ENOEXEC},
      {"unit writable by anyone", (test::TestBinDir() / "vx8test_fakeservice").string(), 0666,
       EPERM},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.What);
    std::filesystem::create_directories(unitFile.parent_path());
    std::ofstream(unitFile) << "[Service]\nType=notify\nExecStart=" << row.ExecStart << "\n";
    ASSERT_EQ(::chmod(unitFile.c_str(), row.Mode), 0);
    try {
      StartVX8ServiceNow();
      ADD_FAILURE() << "started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), row.Error) << error.what();
    }
    EXPECT_EQ(GetServiceState(VX8ServiceName), ServiceStateStopped);
  }
}

// Another account sees the state but cannot act itself: its start goes through pkexec.
TEST_F(ServiceSupervisor, AnotherAccountSeesTheStateAndElevatesItsStart) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a helper as another account";
  }
  ::chmod(FRoot.Path().c_str(), 0755);
  Install();
  StartVX8ServiceNow();
  ASSERT_TRUE(WaitForState(ServiceStateRunning));
  const auto helper = test::TestBinDir() / "vx8test_svcctl";
  const std::string nobody = "65534";

  auto result = test::Run(helper, {nobody, "state"});
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(result.Output, "installed=1 running=1 stopped=0 state=4\n");

  result = test::Run(helper, {nobody, "control"});
  EXPECT_EQ(result.Output, "refused\n");
  EXPECT_TRUE(IsVX8ServiceRunning());

  result = test::Run(helper, {nobody, "start"});
  if (::access("/usr/bin/pkexec", X_OK) == 0 || ::access("/bin/pkexec", X_OK) == 0) {
    EXPECT_EQ(result.Output.substr(0, 8), "started\n");  // pkexec may add its complaint
  } else {
    EXPECT_EQ(result.Output, "error " + std::to_string(ENOENT) + "\n");
  }
}

}  // namespace
}  // namespace vx8
