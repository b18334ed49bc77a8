// The bridge worker end to end: a real local port (pty pair or pipe socket), the simulator in
// the converter's place, a user program on the port, and the status as a manager reads it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "COM0COMUnit.h"
#include "ExchangeFrameUnit.h"
#include "Paths.h"
#include "PrivateNetwork.h"
#include "ServiceProcess.h"
#include "Simulator.h"
#include "TCPFace.h"
#include "TestSupport.h"
#include "UserPort.h"
#include "VX8ItemUnit.h"
#include "VX8ThreadWUnit.h"

namespace vx8 {
namespace {

using test::RandomBytes;
using test::TUserPort;

using namespace std::chrono_literals;

using test::Eventually;

// One parameter of the suite: which link the worker uses, and whether the local port is a port
// pair (true) or a pipe; Name becomes the printed value and the instance's test-name suffix.
struct TLink {
  const char* Name;
  TVX8Communication Communication;
  bool COM0COMMode;
};

// Lets googletest print a TLink by its Name in failure messages instead of as raw bytes.
void PrintTo(const TLink& aLink, std::ostream* aStream) {
  *aStream << aLink.Name;
}

// The worker with the simulator and a scratch root; FLink says which link and mode.
class BridgeFixture : public testing::Test {
 protected:
  explicit BridgeFixture(TLink aLink) : FLink(aLink) {}

  // Each test gets a fresh simulator with two network converters and one USB converter; the
  // simulator owns them, so the raw pointers stay valid until TearDown resets it.
  void SetUp() override {
    VX8_REQUIRE_PRIVATE_NETWORK();
    // The HID bus socket lives in the scratch root, and its path is exported in VX8_HID_SIM before
    // the simulator is built.
    FHidBus = FRoot.Path() / "hid.sock";
    ::setenv("VX8_HID_SIM", FHidBus.c_str(), 1);
    sim::TSimulatorOptions options;
    options.HidBus = FHidBus;
    FSimulator = std::make_unique<sim::TSimulator>(options);
    FFirst = &FSimulator->AddConverter({.Address = "127.0.0.2", .TechNumber = "11111111"});
    FSecond = &FSimulator->AddConverter({.Address = "127.0.0.3", .TechNumber = "22222222"});
    FUSB = &FSimulator->AddUSBConverter({.TechNumber = "33333333"}, {.ReportLength = 137});
    FSimulator->Start();
    // Pipe links leave the port-tool path empty, which makes the worker offer a named pipe instead
    // of a port pair; COM0COMPath is a global, so TearDown clears it again.
    COM0COMPath = FLink.COM0COMMode ? paths::COM0COMDir().string() : std::string();
  }
  // The worker goes first, so it is stopped and joined while the simulator it talks to still runs;
  // then the global path and the environment variable are reset for the next test.
  void TearDown() override {
    FWorker.reset();
    FSimulator.reset();
    COM0COMPath.clear();
    ::unsetenv("VX8_HID_SIM");
  }

  // The first network converter's address, or for USB the tech number of the USB converter added
  // in SetUp.
  std::string Address() const {
    return FLink.Communication == TVX8Communication::USB ? "33333333" : "127.0.0.2";
  }

  // The worker's thread starts inside its constructor, so it already runs when this returns. Log
  // lines are stored under a mutex because the callback runs on the worker thread while the test
  // may read FLog. The termination callback also runs on the worker thread and clears the
  // published status only when the worker ended with an error.
  void StartWorker(TVX8Interface aInterface = TVX8Interface::RS485, std::string aVCP = "COM5") {
    FWorker = std::make_unique<TVX8Thread>(
        FGUID, std::move(aVCP), FLink.Communication, Address(), aInterface,
        [this](const std::string& aText, std::uint32_t) {
          std::lock_guard lock(FLogMutex);
          FLog.push_back(aText);
        },
        [](TVX8Thread& aThread) {
          if (aThread.FatalException()) {
            aThread.ClearStatus();
          }
        });
    // The item reads what the worker publishes under the same GUID, as a manager program would.
    FItem = std::make_unique<TVX8Item>(FGUID, "COM5", FLink.Communication, Address(), aInterface);
  }

  // Each call reloads the published status, so every check inside an Eventually loop sees fresh
  // values.
  TVX8Status Status() {
    FItem->UpdateVX8Status();
    return FItem->PVX8Status();
  }

  // Port pairs show up as device nodes in the port folder, pipes in the pipe folder; both are
  // named after the VCP.
  std::filesystem::path PortPath(const std::string& aVCP = "COM5") const {
    return FLink.COM0COMMode ? paths::PortDir() / aVCP : paths::PipeDir() / aVCP;
  }

  std::unique_ptr<TUserPort> OpenPort() {
    return FLink.COM0COMMode ? TUserPort::OpenDevice(PortPath())
                             : TUserPort::ConnectPipe(PortPath());
  }

  // Waits until the port is offered to users (information read, interface free).
  bool PortOffered() {
    // An invalid VCPHandle means the service itself holds no handle on the port, so a user can
    // take it.
    return Eventually([&] {
      const auto status = Status();
      return status.InfoConnected && status.VX8ConfigAllowed &&
             status.VCPHandle == VX8InvalidHandle && std::filesystem::exists(PortPath());
    });
  }

  // Counts the simulator's log records from the given face ("udp" or "usb" here) that carry the
  // given function code.
  std::size_t Count(const char* aFace, std::uint8_t aFunction) {
    return FSimulator->Log().Count(
        [&](const sim::TRequestRecord& r) { return r.Face == aFace && r.Function == aFunction; });
  }

  const TLink FLink;
  test::TScratchRoot FRoot;
  std::filesystem::path FHidBus;
  std::unique_ptr<sim::TSimulator> FSimulator;
  sim::TSimConverter* FFirst = nullptr;
  sim::TSimConverter* FSecond = nullptr;
  sim::TSimUSBDevice* FUSB = nullptr;
  TGUID FGUID = TGUID::NewGUID();
  std::mutex FLogMutex;
  std::vector<std::string> FLog;
  std::unique_ptr<TVX8Thread> FWorker;
  std::unique_ptr<TVX8Item> FItem;
};

class BridgeWorker : public BridgeFixture, public testing::WithParamInterface<TLink> {
 protected:
  // GetParam already works in the constructor, so the link is fixed before SetUp runs.
  BridgeWorker() : BridgeFixture(GetParam()) {}
};

class EthernetWorker : public BridgeFixture {
 protected:
  EthernetWorker() : BridgeFixture({"EthernetPair", TVX8Communication::Ethernet, true}) {}
};

class USBWorker : public BridgeFixture {
 protected:
  USBWorker() : BridgeFixture({"USBPair", TVX8Communication::USB, true}) {}
};

TEST_P(BridgeWorker, RelaysPayloadsOfEverySizeByteExact) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  ASSERT_TRUE(Eventually([&] { return Status().DataConnected != 0; }));
  EXPECT_EQ(Status().VCPOpenedByUser, 1);
  EXPECT_EQ(Status().VCPEditAllowed, 0);
  // The sizes straddle the worker's limits: 2047 and 2049 sit on either side of PortReadChunk
  // (2048), 65537 is one byte over RelayBacklogLimit (65536), and the large payload is 4 MiB over
  // Ethernet but 256 KiB over USB, where each data command carries at most 128 bytes.
  const std::size_t large = FLink.Communication == TVX8Communication::USB ? 256 * 1024 : 4 << 20;
  // A different seed for each size gives each payload its own bytes, so leftovers from an earlier
  // payload would not match.
  unsigned seed = 1;
  for (std::size_t size :
       {std::size_t{1}, std::size_t{2047}, std::size_t{2049}, std::size_t{65537}, large}) {
    EXPECT_TRUE(user->RoundTrip(RandomBytes(size, seed++))) << size << " bytes";
  }
  SCOPED_TRACE(testing::PrintToString(FLog));
}

TEST_P(BridgeWorker, ClosingThePortClosesTheChannelAndPollingResumes) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  {
    auto user = OpenPort();
    ASSERT_TRUE(user);
    ASSERT_TRUE(Eventually([&] { return Status().DataConnected != 0; }));
    ASSERT_TRUE(user->RoundTrip({1, 2, 3}));
  }
  // Leaving the block above destroyed the user port, which closes it; the worker must notice this
  // and drop the data channel.
  ASSERT_TRUE(
      Eventually([&] { return Status().VCPOpenedByUser == 0 && Status().DataConnected == 0; }));
  if (FLink.Communication == TVX8Communication::Ethernet) {
    // Over Ethernet the simulator must also see the RS-485 TCP connection closed.
    EXPECT_TRUE(Eventually(
        [&] { return FSimulator->TCPFaces()[0]->OpenConnections(TVX8Interface::RS485) == 0; }));
  }
  // The test calls this function code read and counts it on the face the information block goes
  // over; two more of them after the close show that the periodic reading (every 1000 ms) has
  // resumed.
  const std::uint8_t read = 0x82;
  const char* face = FLink.Communication == TVX8Communication::USB ? "usb" : "udp";
  const auto before = Count(face, read);
  EXPECT_TRUE(Eventually([&] { return Count(face, read) >= before + 2; }));
  EXPECT_TRUE(PortOffered());  // a new user may come
  auto again = OpenPort();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->RoundTrip({4, 5, 6}));
}

TEST_F(EthernetWorker, AWorkerThatFailsSetUpPublishesAClearedStatus) {
  StartWorker(TVX8Interface::RS485, "COM 5");  // refused by the port-name rule
  // A failed set-up ends the worker: Finished turns true and the error is kept for FatalException.
  ASSERT_TRUE(Eventually([&] { return FWorker->Finished(); }));
  ASSERT_TRUE(FWorker->FatalException());
  try {
    std::rethrow_exception(FWorker->FatalException());
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Не удалось создать виртуальный com-порт COM 5!");
  }
  // The status was cleared by the termination callback from StartWorker, which calls ClearStatus
  // whenever FatalException is set.
  const auto status = Status();
  EXPECT_EQ(status.CNCHandle, VX8InvalidHandle);
  EXPECT_EQ(status.VCPHandle, VX8InvalidHandle);
  EXPECT_EQ(status.InfoConnected, 0);
  EXPECT_EQ(status.VCPEditAllowed, 0);
}

// Whether an unprivileged program (in group dialout) can open the port right now; nullopt
// when no such program can be started here.
std::optional<bool> UnprivilegedCanOpen(const std::filesystem::path& aPort) {
  // Only root can start the helper as another user; in any other case the check is skipped by
  // returning nullopt.
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  // Exit code 0 is taken to mean the helper opened the port.
  const auto result =
      test::Run(test::TestBinDir() / "vx8test_portuser", {"--as", "65534", "open", aPort.string()});
  return result.ExitCode == 0;
}

TEST_P(BridgeWorker, BusyOrUnreachableConvertersKeepUsersOut) {
  const bool ethernet = FLink.Communication == TVX8Communication::Ethernet;
  if (ethernet) {
    // Another client holds the converter's RS-485 data channel.
    asio::io_context context;
    asio::ip::tcp::socket other(context);
    // The socket is declared inside this block, so it closes when the block ends; until then it is
    // the one RS-485 client the converter reports.
    other.connect({asio::ip::make_address_v4("127.0.0.2"), sim::RS485DataPort});
    StartWorker();
    ASSERT_TRUE(Eventually([&] { return Status().VX8Config.RS485Count == 1; }));
  } else {
    StartWorker();
    ASSERT_TRUE(PortOffered());
    FWorker->Edit(TVX8Communication::USB, "44444444", TVX8Interface::RS485);  // no such device
    ASSERT_TRUE(Eventually([&] { return Status().InfoConnected == 0; }));
  }
  const auto status = Status();
  EXPECT_EQ(status.VX8ConfigAllowed, 0);
  EXPECT_EQ(status.VCPEditAllowed, 1);
  // With a port pair the worker keeps the port listed but holds it itself (a valid VCPHandle);
  // with a pipe it removes the pipe, so nothing can connect.
  if (FLink.COM0COMMode) {
    ASSERT_TRUE(Eventually([&] { return Status().VCPHandle != VX8InvalidHandle; }));
    EXPECT_TRUE(std::filesystem::exists(PortPath()));  // listed, but not to be opened
    if (auto canOpen = UnprivilegedCanOpen(PortPath())) {
      EXPECT_FALSE(*canOpen);
    }
  } else {
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(PortPath()); }));
    EXPECT_FALSE(OpenPort());
  }
  if (ethernet) {
    // The other client leaves (the socket above is gone): the next read frees the port.
    ASSERT_TRUE(Eventually([&] { return Status().VX8Config.RS485Count == 0; }));
  } else {
    // Pointing back at the real tech number lets the next information read succeed.
    FWorker->Edit(TVX8Communication::USB, "33333333", TVX8Interface::RS485);
  }
  ASSERT_TRUE(PortOffered());
  if (FLink.COM0COMMode) {
    if (auto canOpen = UnprivilegedCanOpen(PortPath())) {
      EXPECT_TRUE(*canOpen);
    }
  }
  auto user = OpenPort();
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->RoundTrip({7, 8, 9}));
}

TEST_F(EthernetWorker, EditWhileOpenMovesTheChannelAndTheUserKeepsThePort) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->RoundTrip(RandomBytes(1000, 5)));
  auto faces = FSimulator->TCPFaces();
  EXPECT_EQ(faces[0]->Accepted(TVX8Interface::RS485), 1U);

  // The switch happens while the user still has the port open; the next round trip must already go
  // over the new link, to the second converter's RS-232 channel.
  FWorker->Edit(TVX8Communication::Ethernet, "127.0.0.3", TVX8Interface::RS232);
  EXPECT_TRUE(user->RoundTrip(RandomBytes(1000, 6)));
  EXPECT_EQ(faces[1]->Accepted(TVX8Interface::RS232), 1U);
  // The old RS-485 connection must be dropped, not left open beside the new one.
  EXPECT_TRUE(Eventually([&] { return faces[0]->OpenConnections(TVX8Interface::RS485) == 0; }));
  EXPECT_EQ(FWorker->VX8CommunicationPair().second, "127.0.0.3");
}

TEST_F(EthernetWorker, KeepAlivesGoOutOnceASecondWhileThePortIsOpen) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  auto* face = FSimulator->TCPFaces()[0];
  ASSERT_TRUE(Eventually([&] { return face->KeepAlives(TVX8Interface::RS485) >= 1; }));
  const auto first = face->KeepAlives(TVX8Interface::RS485);
  const auto start = std::chrono::steady_clock::now();
  // Over about 3.5 s, some 3 keep-alives are due at one per 1000 ms; the tolerance of 1.5 accepts
  // anything from 2 to 5.
  std::this_thread::sleep_for(3500ms);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto sent = face->KeepAlives(TVX8Interface::RS485) - first;
  EXPECT_GE(static_cast<double>(sent), seconds - 1.5);
  EXPECT_LE(static_cast<double>(sent), seconds + 1.5);
}

TEST_F(USBWorker, SendsPiecesOf128Bytes) {
  StartWorker(TVX8Interface::RS232);
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  ASSERT_TRUE(Eventually([&] { return Status().DataConnected != 0; }));
  // Only records logged after this point belong to the 300-byte round trip.
  const auto before = FSimulator->Log().Records().size();
  ASSERT_TRUE(user->RoundTrip(RandomBytes(300, 9)));
  std::vector<std::uint32_t> pieces;
  const auto records = FSimulator->Log().Records();
  for (std::size_t i = before; i < records.size(); ++i) {
    if (records[i].Face == "usb" && records[i].Function == 0x03) {
      pieces.push_back(records[i].Length);
    }
  }
  // A 300-byte write must split as 128 + 128 + 44, since USBDataPiece is 128.
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{128, 128, 44}));
}

// The converter vanishes while a large write goes out piece by piece, and comes back: the
// pieces it had not taken follow after the return. At most the bytes of one unanswered
// command may be lost (its answer never came); nothing comes twice or out of order.
TEST_F(USBWorker, PiecesNotYetSentWhenTheConverterVanishesFollowAfterItsReturn) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  // A first round trip proves the channel works before the device is made to vanish.
  ASSERT_TRUE(user->RoundTrip(RandomBytes(100, 13)));
  const auto data = RandomBytes(64 * 1024, 14);
  // Makes the simulated device vanish partway through the large write below.
  FUSB->VanishAfter(100);
  bool written = false;
  // The write runs on its own thread, so this thread stays free to read the echoes while the write
  // goes on.
  std::thread writer([&] { written = user->Write(data); });
  std::thread replugger([&] {
    // Once the device has left the HID bus (its path is empty), it is plugged back in.
    if (Eventually([&] { return FSimulator->HidBus().PathOf(*FUSB).empty(); })) {
      FSimulator->HidBus().Replug(*FUSB);
    }
  });
  std::vector<std::uint8_t> back;
  for (;;) {  // until everything came back, or nothing more comes for a while
    // A read that brings nothing within 3 s ends the loop, as does getting every byte back.
    const auto more = user->Read(data.size() - back.size(), 3s);
    back.insert(back.end(), more.begin(), more.end());
    if (more.empty() || back.size() == data.size()) {
      break;
    }
  }
  writer.join();
  replugger.join();
  ASSERT_TRUE(written);
  const auto mismatch = std::mismatch(back.begin(), back.end(), data.begin());
  // at is the first position where the echo differs from the data, or the echo's length if all of
  // it matches.
  const auto at = static_cast<std::size_t>(mismatch.first - back.begin());
  ASSERT_LE(back.size(), data.size());
  const std::size_t lost = data.size() - back.size();
  EXPECT_LE(lost, USBReportBufferSize) << "more than one command's bytes lost";
  // Everything from at onward must equal the data shifted by exactly lost bytes: one gap in a
  // single place, with no repeats and no reordering. For example, if 100 bytes went missing at
  // byte 5000, back[5000..] must match data[5100..].
  EXPECT_TRUE(std::equal(back.begin() + static_cast<std::ptrdiff_t>(at), back.end(),
                         data.begin() + static_cast<std::ptrdiff_t>(at + lost)))
      << "bytes out of order or twice, from byte " << at << " (" << back.size() << " of "
      << data.size() << " came back)";
}

// Each link runs over both a port pair and a pipe; the lambda names each instance after
// TLink::Name.
INSTANTIATE_TEST_SUITE_P(Links, BridgeWorker,
                         testing::Values(TLink{"EthernetPair", TVX8Communication::Ethernet, true},
                                         TLink{"EthernetPipe", TVX8Communication::Ethernet, false},
                                         TLink{"USBPair", TVX8Communication::USB, true},
                                         TLink{"USBPipe", TVX8Communication::USB, false}),
                         [](const testing::TestParamInfo<TLink>& aInfo) {
                           return aInfo.param.Name;
                         });

}  // namespace
}  // namespace vx8

namespace vx8 {
namespace {

// CPU seconds this process has used (the worker runs in it).
double ProcessCPUSeconds() {
  // std::clock counts the CPU time of the whole process, so it includes the worker thread.
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST_F(EthernetWorker, AWorkerHoldingABusyPortWaitsInsteadOfSpinning) {
  // Another client holds the converter's RS-485 channel: the service holds the port, and its
  // own hold's notices must not wake the worker cycle after cycle.
  asio::io_context context;
  asio::ip::tcp::socket other(context);
  // The busy connection makes the worker hold the port and keep users out; 0.5 s of CPU over a 2 s
  // sleep allows a few information reads but not a busy loop.
  other.connect({asio::ip::make_address_v4("127.0.0.2"), sim::RS485DataPort});
  StartWorker();
  ASSERT_TRUE(Eventually([&] { return Status().VCPHandle != VX8InvalidHandle; }));
  const double before = ProcessCPUSeconds();
  std::this_thread::sleep_for(2s);
  // A spinning worker burns the whole two seconds; a waiting one a few reads' worth.
  EXPECT_LT(ProcessCPUSeconds() - before, 0.5);
}

TEST_P(BridgeWorker, BytesWaitingWhileTheConverterIsAwayDoNotMakeTheWorkerSpin) {
  StartWorker();
  ASSERT_TRUE(PortOffered());
  auto user = OpenPort();
  ASSERT_TRUE(user);
  ASSERT_TRUE(user->RoundTrip(RandomBytes(100, 11)));
  // Stopping the simulator takes the converter away, so the worker loses its data channel and has
  // to retry later.
  FSimulator->Stop();
  ASSERT_TRUE(Eventually([&] { return Status().DataConnected == 0; }));
  ASSERT_TRUE(user->Write(RandomBytes(100, 12)));  // they wait in the port for the converter
  const double before = ProcessCPUSeconds();
  std::this_thread::sleep_for(2s);
  // Between two connection attempts there is nothing to do.
  EXPECT_LT(ProcessCPUSeconds() - before, 0.5);
}

}  // namespace
}  // namespace vx8
