// The service's port endpoints on real pseudo-terminals and sockets: the hidden side of a
// pair made by the stand-in tool, the public side as user programs see it, the service's
// hold, and the named pipe.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>

#include "COM0COMUnit.h"
#include "Paths.h"
#include "PortEndpointUnit.h"
#include "TestSupport.h"
#include "platform/NamedPipe.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;

// Waits until one of the endpoint's descriptors is readable. The bound only keeps a broken
// build from hanging; nothing is measured.
bool WaitForEvent(THandle aHandle) {
  const auto descriptors = PortWaitDescriptors(aHandle);
  std::vector<pollfd> waits;
  for (int fd : descriptors) {
    waits.push_back({fd, POLLIN, 0});
  }
  return ::poll(waits.data(), waits.size(), 20000) > 0;
}

// Calls the check after each event until it gives aExpected; false when events stop coming.
bool SeesUser(bool aCOM0COMMode, THandle aHandle, bool aExpected) {
  for (int round = 0; round < 20; ++round) {
    if (VCPOpenedByUser(aCOM0COMMode, aHandle, InvalidHandle) == aExpected) {
      return true;
    }
    if (!WaitForEvent(aHandle)) {
      return false;
    }
  }
  return false;
}

std::filesystem::path PortUser() {
  return test::TestBinDir() / "vx8test_portuser";
}

bool IsRoot() {
  return ::geteuid() == 0;
}

// A pair made and configured by the stand-in tool, as the worker makes it.
class PortEndpoint : public testing::Test {
 protected:
  void SetUp() override {
    COM0COMPath = (test::BinDir() / "COM0COM").string();
    FIndex = COM0COMInstall("COM5");
    ASSERT_GE(FIndex, 0);
    ASSERT_TRUE(COM0COMConfigure(FIndex));
    FHidden = "CNCB" + std::to_string(FIndex);
    FLink = paths::PortDir() / "COM5";
  }
  void TearDown() override {
    CloseCOMPort(FHold);
    CloseCOMPort(FHandle);
    COM0COMPath.clear();
  }
  // Why an unprivileged program in group dialout cannot be started here; empty when it can.
  static std::string NoUnprivilegedUser() {
    if (!IsRoot()) {
      return "needs root: drops to an unprivileged account in group dialout";
    }
    if (::getgrnam("dialout") == nullptr) {
      return "the group dialout does not exist";
    }
    return {};
  }

  test::TScratchRoot FRoot;
  int FIndex = -1;
  std::string FHidden;
  std::filesystem::path FLink;
  THandle FHandle = InvalidHandle;
  THandle FHold = InvalidHandle;
};

TEST_F(PortEndpoint, HiddenSideIsExclusiveAndPublishesThePublicSide) {
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  ASSERT_NE(FHandle, InvalidHandle);

  ASSERT_TRUE(std::filesystem::is_symlink(FLink));
  const auto device = std::filesystem::read_symlink(FLink);
  EXPECT_EQ(device.parent_path(), "/dev/pts");
  struct stat info {};
  ASSERT_EQ(::stat(FLink.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777U, 0660U);
  const group* dialout = ::getgrnam("dialout");
  if (IsRoot() && dialout != nullptr) {  // only root may hand the port to the group
    EXPECT_EQ(info.st_uid, 0U);
    EXPECT_EQ(info.st_gid, dialout->gr_gid);
  }

  // A second open of the same hidden side fails, however it is spelt.
  for (const std::string& name : {FHidden, std::string("cncb") + std::to_string(FIndex)}) {
    THandle second = 12345;
    EXPECT_FALSE(OpenCOMPort(name, second)) << name;
    EXPECT_EQ(second, InvalidHandle);
  }

  const THandle closed = FHandle;
  EXPECT_TRUE(CloseCOMPort(FHandle));
  EXPECT_EQ(FHandle, InvalidHandle);
  EXPECT_FALSE(std::filesystem::is_symlink(FLink));  // the name is withdrawn
  THandle again = closed;
  EXPECT_FALSE(CloseCOMPort(again));  // unknown now: fails and keeps its value
  EXPECT_EQ(again, closed);
  THandle invalid = InvalidHandle;
  EXPECT_TRUE(CloseCOMPort(invalid));

  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));  // free again
}

TEST_F(PortEndpoint, OnlyExistingPairsAndPlainNamesOpen) {
  const char* names[] = {"CNCB7",   "CNCB", "CNCB-1", "CNCB0/../x", "CNCB00000001",
                         "COM5",  // a public side without its hidden side open
                         "../COM5", "",     "CNCA0"};
  for (const char* name : names) {
    THandle handle = 1;
    EXPECT_FALSE(OpenCOMPort(name, handle)) << name;
    EXPECT_EQ(handle, InvalidHandle) << name;
  }
}

TEST_F(PortEndpoint, UserProgramOpeningThePortIsSeen) {
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  // A fresh hidden side must not look open, and must not wake a waiter for nothing.
  EXPECT_FALSE(VCPOpenedByUser(true, FHandle, InvalidHandle));
  EXPECT_EQ(PortWaitDescriptors(FHandle).size(), 1U);

  test::TChildProcess user(PortUser(), {"hold", FLink.string()});
  ASSERT_TRUE(user.WaitForOutput("opened")) << user.Output();
  EXPECT_TRUE(SeesUser(true, FHandle, true));
  EXPECT_TRUE(COMPortRingIndicator(FHandle));
  EXPECT_EQ(PortWaitDescriptors(FHandle).size(), 2U);

  user.Kill(SIGKILL);
  user.Wait();
  EXPECT_TRUE(SeesUser(true, FHandle, false));
  // The hidden side reports its hang-up for good now: it is no longer waited on.
  EXPECT_EQ(PortWaitDescriptors(FHandle).size(), 1U);
}

TEST_F(PortEndpoint, RingIndicatorNeedsTheRingSetting) {
  const int plain = COM0COMInstall("COM6");  // not configured: no ri=ropen
  ASSERT_GE(plain, 0);
  ASSERT_TRUE(OpenCOMPort("CNCB" + std::to_string(plain), FHandle));
  test::TChildProcess user(PortUser(), {"hold", (paths::PortDir() / "COM6").string()});
  ASSERT_TRUE(user.WaitForOutput("opened")) << user.Output();
  ASSERT_TRUE(WaitForEvent(FHandle));
  EXPECT_FALSE(COMPortRingIndicator(FHandle));
}

TEST_F(PortEndpoint, BytesCrossUnchangedInBothDirections) {
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  const int user = ::open(FLink.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(user, 0) << std::strerror(errno);
  ASSERT_TRUE(SeesUser(true, FHandle, true));

  std::array<std::uint8_t, 256> all{};
  std::iota(all.begin(), all.end(), 0);  // CR, LF, ^C, ^D, DEL and 0xFF among them

  // Service to user program.
  ASSERT_EQ(WriteCOMPort(FHandle, all), all.size());
  std::vector<std::uint8_t> received;
  while (received.size() < all.size()) {
    std::array<std::uint8_t, 512> buffer{};
    const ssize_t n = ::read(user, buffer.data(), buffer.size());
    ASSERT_GT(n, 0) << std::strerror(errno);
    received.insert(received.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_TRUE(std::equal(all.begin(), all.end(), received.begin(), received.end()));

  // User program to service; nothing waiting reads as 0 bytes at once.
  std::array<std::uint8_t, 2048> buffer{};
  EXPECT_EQ(ReadCOMPort(FHandle, buffer), 0U);
  ASSERT_EQ(::write(user, all.data(), all.size()), static_cast<ssize_t>(all.size()));
  received.clear();
  while (received.size() < all.size()) {
    ASSERT_TRUE(WaitForEvent(FHandle));
    const auto n = ReadCOMPort(FHandle, buffer);
    ASSERT_TRUE(n.has_value());
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
  }
  EXPECT_TRUE(std::equal(all.begin(), all.end(), received.begin(), received.end()));

  ::close(user);
  ASSERT_TRUE(SeesUser(true, FHandle, false));
  EXPECT_FALSE(ReadCOMPort(FHandle, buffer).has_value());  // nobody there
}

TEST_F(PortEndpoint, ServiceHoldKeepsUnprivilegedProgramsOut) {
  if (const auto reason = NoUnprivilegedUser(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  ASSERT_TRUE(OpenCOMPort("COM5", FHold));
  EXPECT_NE(FHold, FHandle);
  EXPECT_FALSE(VCPOpenedByUser(true, FHandle, FHold));  // the service's own hold
  THandle second = InvalidHandle;
  EXPECT_FALSE(OpenCOMPort("COM5", second));  // held already

  auto attempt = test::Run(PortUser(), {"--as", "65534", "open", FLink.string()});
  EXPECT_EQ(attempt.ExitCode, 1);
  EXPECT_NE(attempt.Output.find("error EBUSY"), std::string::npos) << attempt.Output;

  ASSERT_TRUE(CloseCOMPort(FHold));
  attempt = test::Run(PortUser(), {"--as", "65534", "open", FLink.string()});
  EXPECT_EQ(attempt.ExitCode, 0);
  EXPECT_EQ(attempt.Output, "opened raw\n");
}

TEST_F(PortEndpoint, HoldFailsWhileAUserHasThePortOpen) {
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  test::TChildProcess user(PortUser(), {"hold", FLink.string()});
  ASSERT_TRUE(user.WaitForOutput("opened")) << user.Output();
  ASSERT_TRUE(SeesUser(true, FHandle, true));
  EXPECT_FALSE(OpenCOMPort("COM5", FHold));
  EXPECT_EQ(FHold, InvalidHandle);

  user.Kill(SIGKILL);
  user.Wait();
  ASSERT_TRUE(SeesUser(true, FHandle, false));
  EXPECT_TRUE(OpenCOMPort("COM5", FHold));
}

TEST_F(PortEndpoint, PortIsCleanForTheNextUser) {
  if (const auto reason = NoUnprivilegedUser(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  // A program leaves the port exclusive, echoing and line-edited.
  ASSERT_EQ(test::Run(PortUser(), {"dirty", FLink.string()}).Output, "dirtied\n");
  // Each event is taken in by the check until the next program finds the port clean.
  std::string attempt;
  for (int round = 0; round < 10 && attempt != "opened raw\n"; ++round) {
    ASSERT_TRUE(WaitForEvent(FHandle));
    EXPECT_FALSE(VCPOpenedByUser(true, FHandle, InvalidHandle));
    attempt = test::Run(PortUser(), {"--as", "65534", "open", FLink.string()}).Output;
  }
  EXPECT_EQ(attempt, "opened raw\n");
}

TEST_F(PortEndpoint, ToolsInheritNoPortDescriptor) {
  ASSERT_TRUE(OpenCOMPort(FHidden, FHandle));
  ASSERT_TRUE(OpenCOMPort("COM5", FHold));
  THandle pipe = InvalidHandle;
  ASSERT_TRUE(CreateVCPPipe("PIPE5", pipe));

  const auto fake = FRoot.Path() / "fake";
  std::filesystem::create_directories(fake);
  std::filesystem::create_symlink(test::TestBinDir() / "vx8test_faketool", fake / "setupc");
  std::ofstream(fake / "fds") << "";
  COM0COMPath = fake.string();
  std::string output;
  ASSERT_TRUE(ExecuteSetupc("list", output));
  CloseCOMPort(pipe);

  // 0, 1, 2 and the tool's own listing of its descriptors; nothing of the caller.
  std::istringstream lines(output);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    for (const char* leak : {"/dev/pts", "ptmx", ".lock", "socket:", "inotify", "eventfd"}) {
      EXPECT_EQ(line.find(leak), std::string::npos) << line;
    }
  }
  EXPECT_LE(count, 4) << output;
}

// Named-pipe mode.

int Connect(const std::filesystem::path& aPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, aPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

TEST(PipeEndpoint, OneClientAtATimeAndANewOneAfterItLeaves) {
  test::TScratchRoot root;
  const auto path = paths::PipeDir() / "PIPE1";
  THandle pipe = InvalidHandle;
  ASSERT_TRUE(CreateVCPPipe("PIPE1", pipe));
  EXPECT_EQ(platform::GetNamedPipeNames(), std::vector<std::string>{"PIPE1"});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777U, 0666U);
  EXPECT_EQ(PeekVCPPipe(pipe), TPipePeek::Listening);
  EXPECT_FALSE(VCPOpenedByUser(false, pipe, InvalidHandle));
  EXPECT_FALSE(VCPOpenedByUser(false, InvalidHandle, InvalidHandle));

  const int first = Connect(path);
  ASSERT_GE(first, 0) << std::strerror(-first);
  ASSERT_TRUE(SeesUser(false, pipe, true));

  // While the first is connected, the name stays listed but nobody else gets in.
  EXPECT_EQ(Connect(path), -ECONNREFUSED);
  EXPECT_EQ(platform::GetNamedPipeNames(), std::vector<std::string>{"PIPE1"});

  std::array<std::uint8_t, 2048> buffer{};
  EXPECT_EQ(ReadCOMPort(pipe, buffer), 0U);  // nothing waiting: at once, no data
  const std::uint8_t hello[] = {'A', 'T', '\r', 0, 0xFF};
  ASSERT_EQ(::send(first, hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
  ASSERT_TRUE(WaitForEvent(pipe));
  ASSERT_EQ(ReadCOMPort(pipe, buffer), sizeof hello);
  EXPECT_EQ(std::memcmp(buffer.data(), hello, sizeof hello), 0);
  ASSERT_EQ(WriteCOMPort(pipe, std::span(hello)), sizeof hello);
  ASSERT_EQ(::recv(first, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(sizeof hello));

  ::close(first);
  ASSERT_TRUE(SeesUser(false, pipe, false));
  EXPECT_EQ(PeekVCPPipe(pipe), TPipePeek::Broken);
  EXPECT_TRUE(PortWaitDescriptors(pipe).empty());  // a gone client would wake a waiter forever

  // What the worker does then: close and create anew for the next client.
  ASSERT_TRUE(CloseCOMPort(pipe));
  EXPECT_TRUE(platform::GetNamedPipeNames().empty());
  ASSERT_TRUE(CreateVCPPipe("PIPE1", pipe));
  const int next = Connect(path);
  ASSERT_GE(next, 0) << std::strerror(-next);
  EXPECT_TRUE(SeesUser(false, pipe, true));
  ::close(next);
  CloseCOMPort(pipe);
}

TEST(PipeEndpoint, OnlyOnePipeOfAName) {
  test::TScratchRoot root;
  THandle first = InvalidHandle;
  THandle second = InvalidHandle;
  ASSERT_TRUE(CreateVCPPipe("COM7", first));
  EXPECT_FALSE(CreateVCPPipe("COM7", second));
  EXPECT_EQ(second, InvalidHandle);
  ASSERT_TRUE(CloseCOMPort(first));
  EXPECT_TRUE(CreateVCPPipe("COM7", second));

  // A dead server's socket file does not block the name.
  CloseCOMPort(second);
  const auto stale = paths::PipeDir() / "COM8";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(CreateVCPPipe("COM8", first));
  EXPECT_GE(Connect(stale), 0);
  CloseCOMPort(first);
}

TEST(PipeEndpoint, RefusesNamesOutsideTheRule) {
  test::TScratchRoot root;
  for (const char* name :
       {"", "../x", "a/b", ".hidden", "COM 1", "COM1\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
    THandle handle = 7;
    EXPECT_FALSE(CreateVCPPipe(name, handle)) << name;
    EXPECT_EQ(handle, InvalidHandle);
  }
  EXPECT_TRUE(platform::GetNamedPipeNames().empty());
  EXPECT_FALSE(std::filesystem::exists(root.Path() / "run" / "vx8" / "x"));
}

}  // namespace
}  // namespace vx8
