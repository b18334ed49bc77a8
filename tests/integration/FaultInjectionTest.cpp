// The service keeps working when things go wrong: a converter that vanishes and returns, a
// data connection reset mid-stream, frames split and merged, unreliable UDP, a service killed
// while relaying, pairing files it must not trust. Real processes in a private network.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "PairingListUnit.h"
#include "Paths.h"
#include "PrivateNetwork.h"
#include "ServiceProcess.h"
#include "Simulator.h"
#include "TCPFace.h"
#include "TestSupport.h"
#include "UserPort.h"
#include "VX8ItemUnit.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::RandomBytes;
using test::TUserPort;

// Fixture shared by every test here: a scratch root, an event log inside it, and a fresh service
// process per test; the in-process subclass adds a simulated converter started before the service.
class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    // Checked before the environment is touched or any process is started.
    VX8_REQUIRE_PRIVATE_NETWORK();
    ::setenv("VX8_EVENT_LOG", (FRoot.Path() / "events.log").c_str(), 1);
    FService = std::make_unique<test::TServiceProcess>();
  }
  void TearDown() override {
    // The service is stopped before its log variable is removed and before FRoot, declared
    // earlier, is destroyed.
    FService.reset();
    ::unsetenv("VX8_EVENT_LOG");
  }

  // Adds COM5 on 127.0.0.2 RS-485 and returns its status reader once the port is offered.
  std::unique_ptr<TVX8Item> AddPairing() {
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_EQ(test::Command(test::AddRequest("COM5"))["result"], "success");
    const auto names = PairingNames();
    // If the list is empty, the at(0) below throws, so the test ends instead of reading past the
    // end.
    EXPECT_EQ(names.size(), 1U);
    auto item =
        std::make_unique<TVX8Item>(*TGUID::FromText(names.at(0)), "COM5",
                                   TVX8Communication::Ethernet, "127.0.0.2", TVX8Interface::RS485);
    // The pairing counts as ready only when the status allows configuration and the public port
    // link exists; the tests then open the port by that link.
    EXPECT_TRUE(Eventually([&] {
      item->UpdateVX8Status();
      return item->PVX8Status().VX8ConfigAllowed != 0 && std::filesystem::exists(Port());
    }));
    return item;
  }

  static std::filesystem::path Port() { return paths::PortDir() / "COM5"; }

  // Refreshes the status first, so every poll by Eventually sees current state.
  static bool DataConnected(TVX8Item& aItem) {
    aItem.UpdateVX8Status();
    return aItem.PVX8Status().DataConnected != 0;
  }

  // Declared before FService, so the service process always ends before the scratch root goes
  // away.
  test::TScratchRoot FRoot;
  std::unique_ptr<test::TServiceProcess> FService;
};

TEST_F(FaultInjection, AConverterThatVanishesAndReturnsGetsWhatWasWrittenMeanwhile) {
  auto simulator = std::make_unique<test::TChildProcess>(
      test::BinDir() / "vx8sim", std::vector<std::string>{"--eth", "127.0.0.2"});
  ASSERT_TRUE(simulator->WaitForOutput("ready"));
  auto item = AddPairing();
  auto user = TUserPort::OpenDevice(Port());
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->RoundTrip(RandomBytes(10000, 1)));

  for (int round = 0; round < test::Rounds(10); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // SIGKILL gives the converter no chance to close its connections, so the service sees an
    // abrupt loss.
    simulator->Kill(SIGKILL);
    simulator->Wait();
    ASSERT_TRUE(Eventually([&] { return !DataConnected(*item); }));  // the loss shows

    // A seed per round keeps each round's bytes distinct, so data left over from an earlier round
    // would not compare equal.
    const auto meanwhile = RandomBytes(3000, 2 + static_cast<unsigned>(round));
    // Written while no converter exists; the read after the restart checks that these bytes were
    // held and sent once it was back.
    ASSERT_TRUE(user->Write(meanwhile));  // the port stays open for the user
    simulator = std::make_unique<test::TChildProcess>(
        test::BinDir() / "vx8sim", std::vector<std::string>{"--eth", "127.0.0.2"});
    ASSERT_TRUE(simulator->WaitForOutput("ready"));
    ASSERT_EQ(user->Read(meanwhile.size(), 20s), meanwhile);  // delivered, in order
    EXPECT_TRUE(Eventually([&] { return DataConnected(*item); }));
    ASSERT_TRUE(user->RoundTrip(RandomBytes(10000, 100 + static_cast<unsigned>(round))));
  }
}

class FaultInjectionInProcess : public FaultInjection {
 protected:
  void SetUp() override {
    // The converter must exist before Start, and the simulator runs before the base SetUp starts
    // the service that pairs with it.
    FConverter = &FSimulator.AddConverter({.Address = "127.0.0.2"});
    FSimulator.Start();
    FaultInjection::SetUp();
  }
  sim::TSimulator FSimulator;
  sim::TSimConverter* FConverter = nullptr;
};

TEST_F(FaultInjectionInProcess, SplitAndMergedFramesLoseNothing) {
  auto item = AddPairing();
  auto user = TUserPort::OpenDevice(Port());
  ASSERT_TRUE(user);
  auto* face = FSimulator.TCPFaces()[0];
  // Both faults run in turn on the same face and pairing; casting the fault gives each run its own
  // seed.
  for (auto fault : {sim::TFrameFault::Split, sim::TFrameFault::Merge}) {
    face->SetFrameFault(fault);
    // The split frames come in pieces with pauses between: slow on purpose.
    const std::size_t size = test::LongTests() ? 8U << 20U : 512U << 10U;
    EXPECT_TRUE(user->RoundTrip(RandomBytes(size, static_cast<unsigned>(fault)), 600s));
  }
}

TEST_F(FaultInjectionInProcess, AResetMidStreamIsReportedAndTheChannelComesBack) {
  auto item = AddPairing();
  auto user = TUserPort::OpenDevice(Port());
  ASSERT_TRUE(user);
  auto* face = FSimulator.TCPFaces()[0];
  ASSERT_TRUE(user->RoundTrip(RandomBytes(1000, 4)));
  // One accepted RS-485 connection so far; each drop below adds one.
  ASSERT_EQ(face->Accepted(TVX8Interface::RS485), 1U);

  // Bytes in flight when the converter drops the connection may be lost, but what arrives
  // comes in order and only once: the stream is a counting pattern, and what comes back must
  // be a run of it with no byte out of place.
  std::vector<std::uint8_t> counting(200000);
  for (std::size_t i = 0; i < counting.size(); ++i) {
    // Values run 0..250 and wrap, so each byte's successor is known: after 250 comes 0.
    counting[i] = static_cast<std::uint8_t>(i % 251);
  }
  for (int round = 0; round < test::Rounds(20); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto half = counting.begin() + 100000;
    ASSERT_TRUE(user->Write(std::vector<std::uint8_t>(counting.begin(), half)));
    face->DropConnections();
    ASSERT_TRUE(user->Write(std::vector<std::uint8_t>(half, counting.end())));
    const auto back = user->Read(counting.size(), 5s);
    std::size_t breaks = 0;
    for (std::size_t i = 1; i < back.size(); ++i) {
      // A loss at the drop leaves exactly one jump, for example 101 followed by 37; a reorder or a
      // duplicate makes a jump of its own, so more than one break fails.
      if (back[i] != (back[i - 1] + 1) % 251) {
        ++breaks;
      }
    }
    EXPECT_LE(breaks, 1U) << "bytes reordered or duplicated";
    // The first connection plus one reconnection per drop: round 0 expects 2, round 1 expects 3.
    const auto accepted = static_cast<std::size_t>(round) + 2;
    EXPECT_TRUE(Eventually([&] { return face->Accepted(TVX8Interface::RS485) == accepted; }));
    EXPECT_TRUE(Eventually([&] { return DataConnected(*item); }));
    // and nothing of the old stream left
    ASSERT_TRUE(user->RoundTrip(RandomBytes(50000, 5 + static_cast<unsigned>(round))));
  }
}

TEST_F(FaultInjectionInProcess, UnreliableUDPKeepsThePortOffered) {
  auto item = AddPairing();
  FConverter->SetUnreliable(30);
  const auto reads = [&] {
    // Counts the simulator's logged requests with this function code.
    return FSimulator.Log().Count([](const sim::TRequestRecord& r) { return r.Function == 0x82; });
  };
  const auto before = reads();
  const std::size_t wanted = test::LongTests() ? 300U : 12U;
  // Counted from the baseline taken before waiting, with the timeout scaled by the round count.
  ASSERT_TRUE(Eventually([&] { return reads() >= before + wanted; }, 60s * test::Rounds(25)));
  EXPECT_TRUE(Eventually([&] {
    item->UpdateVX8Status();
    return item->PVX8Status().InfoConnected != 0;
  }));
  auto user = TUserPort::OpenDevice(Port());
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->RoundTrip(RandomBytes(100000, 6)));  // the data path does not care
}

TEST_F(FaultInjectionInProcess, AServiceKilledWhileRelayingStartsAgainCleanly) {
  auto item = AddPairing();
  for (int round = 0; round < test::Rounds(10); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      auto user = TUserPort::OpenDevice(Port());
      ASSERT_TRUE(user);
      ASSERT_TRUE(user->Write(RandomBytes(100000, 7 + static_cast<unsigned>(round))));
      FService->Kill();
    }
    FService = std::make_unique<test::TServiceProcess>();
    // A new status reader for the same pairing GUID, made after the restart.
    auto fresh = std::make_unique<TVX8Item>(item->GUID(), "COM5", TVX8Communication::Ethernet,
                                            "127.0.0.2", TVX8Interface::RS485);
    ASSERT_TRUE(Eventually([&] {
      fresh->UpdateVX8Status();
      return fresh->PVX8Status().VX8ConfigAllowed != 0 && std::filesystem::exists(Port());
    }));
    auto user = TUserPort::OpenDevice(Port());
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->RoundTrip(RandomBytes(100000, 50 + static_cast<unsigned>(round))));
    // The reader that kept its view of the killed service's status follows the new service.
    item->UpdateVX8Status();
    // The user port opened above is still open, and the reader created before the kill reports it.
    EXPECT_EQ(item->PVX8Status().VCPOpenedByUser, 1);
  }
}

TEST_F(FaultInjectionInProcess, PairingFilesOfAnotherOwnerAreNotLoaded) {
  // Changing a file's owner to another account needs root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another account";
  }
  ASSERT_EQ(test::Command(test::AddRequest("COM5"))["result"], "success");
  // Stopped first, so the planted file is read only by the next service start.
  EXPECT_EQ(FService->Stop(), 0);
  const auto planted = paths::PairingsDir() / (TGUID::NewGUID().ToText() + ".conf");
  std::ofstream(planted) << "VCP=COM6\nVX8CommunicationType=Ethernet\n"
                            "VX8CommunicationAddress=127.0.0.2\nVX8Interface=RS-485\n";
  // Gives the planted file to an account other than the service's.
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  FService = std::make_unique<test::TServiceProcess>();
  // COM5 still comes up, so loading goes on past the refused file.
  EXPECT_TRUE(Eventually([] { return std::filesystem::exists(paths::PortDir() / "COM5"); }));
  // Leaves time for COM6 to appear if the planted file had been loaded.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(paths::PortDir() / "COM6"));
  std::ifstream events(FRoot.Path() / "events.log");
  std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
  // The refusal must be recorded in the event log; the whole log is printed when it is not.
  EXPECT_NE(all.find("1 Не удалось загрузить устройство: Не удалось открыть системный реестр!!"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace vx8
