// VX8Service as a process in a private root and a private network: commands over real
// datagrams, restarts, kills, and what it does with bad input.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "PairingListUnit.h"
#include "Paths.h"
#include "PrivateNetwork.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;

using test::AddRequest;
using test::Command;
using test::Eventually;
using test::SendCommandDatagram;

class ServiceHost : public testing::Test {
 protected:
  void SetUp() override {
    // This check comes first, so a test without its network ends before any child process is
    // started or any variable is set.
    VX8_REQUIRE_PRIVATE_NETWORK();
    ::setenv("VX8_EVENT_LOG", FEvents.c_str(), 1);
    FSimulator = std::make_unique<test::TChildProcess>(
        test::BinDir() / "vx8sim", std::vector<std::string>{"--eth", "127.0.0.2"});
    // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs against
    // a simulator that never printed "ready".
    ASSERT_TRUE(FSimulator->WaitForOutput("ready"));
    Start();
  }
  void TearDown() override {
    // The service is ended explicitly here, before the simulator and the scratch root, which are
    // destroyed later as members in reverse order.
    FService.reset();
    ::unsetenv("VX8_EVENT_LOG");
  }

  void Start() { FService = std::make_unique<test::TServiceProcess>(); }

  // Rereads the whole log on each call; if the file does not exist yet, the stream fails and the
  // result is empty.
  std::vector<std::string> Events() const {
    std::ifstream file(FEvents);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Counts matching lines, not occurrences: a line holding the text twice adds 1.
  std::size_t EventsContaining(const std::string& aText) const {
    std::size_t count = 0;
    for (const auto& line : Events()) {
      count += line.find(aText) != std::string::npos ? 1U : 0U;
    }
    return count;
  }

  // Declared before FEvents because members are initialised in declaration order and FEvents is
  // built from FRoot.Path().
  test::TScratchRoot FRoot;
  std::filesystem::path FEvents = FRoot.Path() / "events.log";
  std::unique_ptr<test::TChildProcess> FSimulator;
  std::unique_ptr<test::TServiceProcess> FService;
};

TEST_F(ServiceHost, AddEditAndDeleteWithTheirReplies) {
  EXPECT_EQ(Command(AddRequest("COM5")), nlohmann::json({{"result", "success"}}));
  auto names = PairingNames();
  ASSERT_EQ(names.size(), 1U);
  // The only pairing's name is its GUID, reused below for edit and delete.
  const std::string guid = names[0];
  EXPECT_TRUE(Eventually([] { return std::filesystem::exists(paths::PortDir() / "COM5"); }));

  // A capital letter is another command; a missing key is named; nothing is written.
  auto reply = Command({{"command", "Add"}});
  EXPECT_EQ(reply["result"], "error");
  EXPECT_EQ(reply["message"], "Неизвестная команда: Add!");
  reply = Command({{"command", "add"}, {"vx8interface", "RS-485"}});
  EXPECT_EQ(reply["message"], "Value 'vcp' not found");
  reply = Command({{"command", "edit"}, {"guid", "x"}});
  EXPECT_EQ(reply["message"], "'x' is not a valid GUID value");
  reply = Command(AddRequest("COM 6"));
  EXPECT_EQ(reply["result"], "error");
  // Still 1: none of the four bad commands stored a pairing.
  EXPECT_EQ(PairingNames().size(), 1U);
  // Exactly one log line carries the rejected command's text with the "1 " prefix.
  EXPECT_EQ(EventsContaining("1 Неизвестная команда: Add!"), 1U);

  // Edit with the same port name changes the link in place; with a new one the worker and
  // its port are replaced.
  auto edit = AddRequest("COM5", "127.0.0.3");
  edit["command"] = "edit";
  edit["guid"] = guid;
  EXPECT_EQ(Command(edit)["result"], "success");
  EXPECT_EQ(ReadPairing(guid).VX8CommunicationAddress, "127.0.0.3");
  // Only the port name differs from the first edit, so this edit moves the port from COM5 to COM7.
  edit["vcp"] = "COM7";
  EXPECT_EQ(Command(edit)["result"], "success");
  EXPECT_TRUE(Eventually([] {
    return std::filesystem::exists(paths::PortDir() / "COM7") &&
           !std::filesystem::exists(paths::PortDir() / "COM5");
  }));

  // Delete finds the pairing by a lower-case GUID; an unknown one is no error.
  std::string lower = guid;
  // Only the hex letters change; braces, digits and dashes are unaffected by tolower.
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(Command({{"command", "delete"}, {"guid", lower}})["result"], "success");
  EXPECT_TRUE(PairingNames().empty());
  EXPECT_TRUE(Eventually([] { return !std::filesystem::exists(paths::PortDir() / "COM7"); }));
  // A well-formed GUID that matches no pairing still gets the plain success reply.
  EXPECT_EQ(Command({{"command", "delete"}, {"guid", "{11111111-2222-3333-4444-555555555555}"}}),
            nlohmann::json({{"result", "success"}}));
}

TEST_F(ServiceHost, PairingsSurviveARestartAndBadEntriesAreSkipped) {
  ASSERT_EQ(Command(AddRequest("COM5"))["result"], "success");
  ASSERT_EQ(Command(AddRequest("COM6"))["result"], "success");
  // Stop returns the service's exit code, which must be 0.
  EXPECT_EQ(FService->Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(paths::PortDir() / "COM5"));  // stop ends every worker

  // Hand-made entries: not a GUID, a port name outside the rule, garbage.
  std::ofstream(paths::PairingsDir() / "not-a-guid.conf") << "VCP=COM9\n";
  const auto smuggled = TGUID::NewGUID().ToText();
  std::ofstream(paths::PairingsDir() / (smuggled + ".conf"))
      << "VCP=../../etc/x\nVX8CommunicationType=Ethernet\nVX8CommunicationAddress=127.0.0.2\n"
         "VX8Interface=RS-485\n";
  const auto garbage = TGUID::NewGUID().ToText();
  std::ofstream(paths::PairingsDir() / (garbage + ".conf")) << std::string("\x01\x02\xFF", 3);
  std::ofstream(paths::PairingsDir() / ".half-written.tmp") << "VCP=COM1";

  Start();
  EXPECT_TRUE(Eventually([] {
    return std::filesystem::exists(paths::PortDir() / "COM5") &&
           std::filesystem::exists(paths::PortDir() / "COM6");
  }));
  EXPECT_EQ(
      EventsContaining("Не удалось загрузить устройство: 'not-a-guid' is not a valid GUID value!"),
      1U);
  // Three failures: not-a-guid, the entry with the path-like VCP and the garbage entry; the .tmp
  // file adds no such message.
  EXPECT_EQ(EventsContaining("Не удалось загрузить устройство: "), 3U);
  // The path-like VCP created nothing outside the port folder in the root.
  EXPECT_FALSE(std::filesystem::exists(FRoot.Path() / "etc" / "x"));
}

TEST_F(ServiceHost, AfterAKillTheRestartedServiceFindsItsPairsByName) {
  ASSERT_EQ(Command(AddRequest("COM5"))["result"], "success");
  ASSERT_TRUE(Eventually([] { return std::filesystem::exists(paths::PortDir() / "COM5"); }));
  // Unlike Stop, a kill gives no orderly shutdown, so the pair made for COM5 is left behind for
  // the next start to find.
  FService->Kill();
  Start();
  ASSERT_TRUE(Eventually([] { return std::filesystem::exists(paths::PortDir() / "COM5"); }));
  const auto list = test::Run(test::BinDir() / "COM0COM" / "setupc", {"--silent", "list"});
  EXPECT_EQ(list.ExitCode, 0);
  std::istringstream lines(list.Output);
  std::size_t pairs = 0;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 is a starts-with test; each pair has exactly one CNCA line.
    pairs += line.rfind("CNCA", 0) == 0 ? 1U : 0U;
  }
  EXPECT_EQ(pairs, 1U) << list.Output;  // found again, not made anew
}

TEST_F(ServiceHost, DatagramsThatAreNoCommandGetNoReplyAndChangeNothing) {
  // A fixed seed makes the 200 datagrams identical on every run.
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    // Lengths from 0 to 1999, so an empty datagram is possible.
    std::string junk(random() % 2000, '\0');
    for (auto& c : junk) {
      c = static_cast<char>(random());
    }
    asio::io_context context;
    asio::ip::udp::socket socket(context, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    socket.send_to(asio::buffer(junk), {asio::ip::address_v4::loopback(), 27492});
  }
  auto oversized = AddRequest("COM5");
  // 9000 bytes of padding make the serialized request over 9000 bytes; no reply may come within
  // 500 ms.
  oversized["padding"] = std::string(9000, 'x');
  EXPECT_FALSE(SendCommandDatagram(oversized.dump(), 500ms));
  // Valid JSON that is not an object, and an object without a command key: neither gets a reply.
  EXPECT_FALSE(SendCommandDatagram("[1,2,3]", 300ms));
  EXPECT_FALSE(SendCommandDatagram(R"({"vcp":"COM5"})", 300ms));
  EXPECT_TRUE(PairingNames().empty());
  EXPECT_EQ(Command(AddRequest("COM5"))["result"], "success");  // and it still serves
}

TEST_F(ServiceHost, OnlyRootAndGroupVX8MayChangeThePairings) {
  // Changing uid and gid in the child needs root privilege.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to send as another account";
  }
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  const pid_t child = ::fork();
  if (child == 0) {  // an ordinary account sends the add
    ::close(pipes[0]);
    // Groups, then gid, then uid: once setuid drops root, the gid can no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    const auto reply = SendCommandDatagram(AddRequest("COM5").dump());
    const std::string text = reply.value_or("none");
    // _exit keeps the child from running the parent's exit handlers and gtest teardown.
    [[maybe_unused]] auto written = ::write(pipes[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipes[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // One read of at most 4096 bytes; a failed read returns -1, which is clamped to 0 and leaves the
  // text empty.
  std::string text(4096, '\0');
  text.resize(
      static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipes[0], text.data(), text.size()))));
  ::close(pipes[0]);
  // Exit status 2 would mean the child could not drop its privileges.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto reply = nlohmann::json::parse(text);
  EXPECT_EQ(reply["result"], "error");
  EXPECT_NE(reply["message"].get<std::string>().find("vx8"), std::string::npos);
  EXPECT_TRUE(PairingNames().empty());
}

}  // namespace
}  // namespace vx8
