// USB exchange against simulated converters on the simulated HID bus: the same unit code that
// talks to hidraw devices, through the bus socket that VX8_HID_SIM names.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

#include <array>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ExchangeUSBWindowsUnit.h"
#include "Simulator.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

using TBytes = std::vector<std::uint8_t>;

// The bytes are the string's own bytes; no terminating zero is added.
TBytes Bytes(const std::string& aText) {
  return {aText.begin(), aText.end()};
}

// aCount must not exceed aReport.size().
TBytes Head(const TBytes& aReport, std::size_t aCount) {
  return {aReport.begin(), aReport.begin() + static_cast<std::ptrdiff_t>(aCount)};
}

class USBExchange : public testing::Test {
 protected:
  // FRoot is declared before FSimulator, so it is already built when Options reads it here. The
  // environment variable names the same bus path, so the unit code reaches this simulator.
  USBExchange() : FSimulator(Options(FRoot)) {
    ::setenv("VX8_HID_SIM", (FRoot.Path() / "hidbus").c_str(), 1);
    FSimulator.Start();
  }
  // The simulator stops before the variable goes.
  ~USBExchange() override {
    FSimulator.Stop();
    ::unsetenv("VX8_HID_SIM");
  }

  static sim::TSimulatorOptions Options(const test::TScratchRoot& aRoot) {
    sim::TSimulatorOptions options;
    options.HidBus = aRoot.Path() / "hidbus";
    return options;
  }

  sim::TSimUSBDevice& Add(const std::string& aTechNumber, std::uint16_t aPID = 0x1002,
                          sim::TUSBSettings aUSB = {}) {
    return FSimulator.AddUSBConverter({.TechNumber = aTechNumber, .ProductID = aPID}, aUSB);
  }
  sim::TSimHidBus& Bus() { return FSimulator.HidBus(); }

  // The requests a converter logged, as (function, address, length).
  std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> Frames(const std::string& aTech) {
    std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> frames;
    for (const auto& record : FSimulator.Log().Records()) {
      if (record.Converter == aTech) {
        frames.emplace_back(record.Function, record.Address, record.Length);
      }
    }
    return frames;
  }
  std::size_t Count(const std::string& aTech, std::uint8_t aFunction) {
    return FSimulator.Log().Count([&](const sim::TRequestRecord& r) {
      return r.Converter == aTech && r.Function == aFunction;
    });
  }
  // The block is read straight from the converter's space 2, bypassing USB, to serve as the
  // expected value.
  static TBytes InfoBlock(sim::TSimUSBDevice& aDevice) {
    TBytes block(VX8InfoBlockSize);
    aDevice.Converter().ReadSpace(2, 0, block);
    return block;
  }

  test::TScratchRoot FRoot;
  sim::TSimulator FSimulator;
};

TEST_F(USBExchange, RequestReportsHoldTheDocumentedBytes) {
  // With a 256-byte report, every request report below must be 256 bytes long.
  auto& device = Add("11000001", 0x1002, {.ReportLength = 256});
  TBytes block(VX8InfoBlockSize);
  ASSERT_TRUE(USBReadData("11000001", 'I', 0, block, VX8InfoBlockSize));
  EXPECT_EQ(block, InfoBlock(device));
  TBytes open{0x00, 0x01};
  // On success, the command's vector is replaced by the reply, which is empty here. Payload {0x00,
  // 0x01} opens the RS-485 channel.
  ASSERT_TRUE(USBCommand("11000001", 0x7A, open));
  EXPECT_TRUE(open.empty());
  EXPECT_TRUE(device.ChannelOpen(TVX8Interface::RS485));
  std::string path = Bus().PathOf(device);
  std::string text;
  bool checksum = true;
  ASSERT_TRUE(USBReadID("11000001", 0x1002, path, text, checksum));
  EXPECT_EQ(text, "ВХ-8 11000001 r1.05 VID=3412 PID=1002 EAL=0001");

  // The search's identification request first, then the read, the command and USBReadID's.
  const auto reports = device.RequestReports();
  ASSERT_EQ(reports.size(), 4U);
  for (const auto& report : reports) {
    EXPECT_EQ(report.size(), 256U);  // the device's whole feature report
  }
  EXPECT_EQ(Head(reports[1], 9), (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x80, 0x01, 0x00}));
  EXPECT_EQ(Head(reports[2], 11),
            (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x7A, 0x02, 0x00, 0x01, 0x7C, 0x00}));
  EXPECT_EQ(Head(reports[3], 9), (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x00, 0x8E, 0x00}));
  // The search sends the same identification request that USBReadID sends.
  EXPECT_EQ(reports[0], reports[3]);
}

TEST_F(USBExchange, TransfersAreSplitIntoFramesOfTheBlockLength) {
  auto& device = Add("11000002");  // report length 65: block length 56
  TBytes block(VX8InfoBlockSize);
  ASSERT_TRUE(USBReadData("11000002", 'I', 0, block, VX8InfoBlockSize));
  EXPECT_EQ(block, InfoBlock(device));

  auto config = device.Converter().Config();
  config.RS232Speed = 57600;
  TBytes image(VX8ConfigImageSize);
  config.Pack(std::span<std::uint8_t, VX8ConfigImageSize>(image.data(), VX8ConfigImageSize));
  ASSERT_TRUE(USBWriteData("11000002", 'I', 0, image, VX8ConfigImageSize));
  EXPECT_EQ(device.Converter().Config().RS232Speed, 57600U);

  using F = std::tuple<int, std::uint32_t, std::uint32_t>;
  // A 128-byte block goes as 56, 56 and 16 bytes. The 96-byte configuration image goes as 56 and
  // 40. Each address moves on by the previous frame's length.
  EXPECT_EQ(Frames("11000002"), (std::vector<F>{{0x8F, 0, 0},  // the search
                                                {0x82, 0, 56},
                                                {0x82, 56, 56},
                                                {0x82, 112, 16},
                                                {0x02, 0, 56},
                                                {0x02, 56, 40}}));
}

TEST_F(USBExchange, OnlyProductIDsFrom0x1000UpAnswerWithLengthAndChecksum) {
  struct TCase {
    std::string Tech;
    std::uint16_t PID;
  };
  // These product IDs sit on either side of the 0x1000 boundary. Both must read and write
  // correctly.
  const std::vector<TCase> cases{{"11000003", 0x0FFF}, {"11000004", 0x1000}};
  for (const auto& c : cases) {
    auto& device = Add(c.Tech, c.PID);
    TBytes flash(100);
    ASSERT_TRUE(USBReadData(c.Tech, 'F', 1000, flash, 100)) << c.PID;
    for (std::size_t i = 0; i < flash.size(); ++i) {  // the simulator's flash pattern
      // This is the same flash pattern, starting at address 1000: byte i is ((1000 + i) * 7 + 3)
      // modulo 256.
      ASSERT_EQ(flash[i], static_cast<std::uint8_t>((1000 + i) * 7 + 3)) << c.PID << " " << i;
    }
    const TBytes data(70, 0x5A);
    ASSERT_TRUE(USBWriteData(c.Tech, 'R', 8, data, 70)) << c.PID;
    TBytes back(70);
    ASSERT_TRUE(device.Converter().ReadSpace(0, 8, back));
    EXPECT_EQ(back, data);
  }
  // A broken checksum makes each of the four attempts end at its first fetch.
  FSimulator.USBDevices()[1]->SetFault(sim::TUSBFault::BadChecksum);
  const auto before = Count("11000004", 0x81);
  TBytes flash(10);
  EXPECT_FALSE(USBReadData("11000004", 'F', 0, flash, 10));
  EXPECT_EQ(Count("11000004", 0x81) - before, 4U);
}

TEST_F(USBExchange, AReplugIsFoundAgainAndCachedAndAReusedPathIsNotTrusted) {
  auto& device = Add("11000005");
  TBytes block(VX8InfoBlockSize);
  ASSERT_TRUE(USBReadData("11000005", 'I', 0, block, VX8InfoBlockSize));
  const std::string oldPath = Bus().PathOf(device);
  // Replugging gives the device a new path. The foreign device then takes the old one.
  const std::string newPath = Bus().Replug(device);
  ASSERT_NE(newPath, oldPath);
  ASSERT_EQ(Bus().PlugForeign(0x046D, 0xC31C), oldPath);  // the old number goes to a keyboard

  ASSERT_TRUE(USBReadData("11000005", 'I', 0, block, VX8InfoBlockSize));
  // The next read must find the device at its new path and send nothing to the foreign one.
  EXPECT_EQ(Bus().ForeignReports(), 0U);
  EXPECT_EQ(Count("11000005", 0x8F), 2U);  // one search each time

  TBytes fetched;
  ASSERT_TRUE(USBCommand("11000005", 0x83, fetched));
  ASSERT_TRUE(USBReadData("11000005", 'I', 0, block, VX8InfoBlockSize));
  // After the command, the read still costs no search, because the path found last time is kept.
  EXPECT_EQ(Count("11000005", 0x8F), 2U);  // the new path is remembered
}

TEST_F(USBExchange, TheWildcardTechNumberReachesTheFirstMatchingDevice) {
  auto& first = Add("12000001", 0x1002);
  auto& second = Add("12000002", 0x0FFF);
  auto& twin = Add("12000002", 0x1002);
  TBytes block(VX8InfoBlockSize);
  // The wildcard tech number reaches the first device on the bus.
  ASSERT_TRUE(USBReadData("99999999", 'I', 0, block, VX8InfoBlockSize));
  EXPECT_EQ(block, InfoBlock(first));

  std::string path;
  std::string text;
  bool checksum = true;
  ASSERT_TRUE(USBReadID("99999999", 0x0FFF, path, text, checksum));
  EXPECT_EQ(path, Bus().PathOf(second));
  // With the product ID 0x0FFF, USBReadID picks the device with that ID. Its checksum flag is
  // false, because the ID is below 0x1000.
  EXPECT_FALSE(checksum);
  EXPECT_NE(text.find("12000002"), std::string::npos) << text;

  USB_CONN_INFO info;
  USBFindDevice("12000002", USBAnyProductID, info);  // two of them: the first on the bus
  EXPECT_EQ(info.ciPath, Bus().PathOf(second));
  // Restricting the product ID picks the twin instead.
  USBFindDevice("12000002", 0x1002, info);
  EXPECT_EQ(info.ciPath, Bus().PathOf(twin));
  USBFindDevice("12999999", USBAnyProductID, info);
  // When nothing matches, the path is left empty, and reading with that tech number fails.
  EXPECT_TRUE(info.ciPath.empty());
  EXPECT_FALSE(USBReadData("12999999", 'I', 0, block, VX8InfoBlockSize));
}

TEST_F(USBExchange, EnumerationReadsOldModelsAndSortsByTechNumber) {
  Add("13000004");
  Bus().PlugForeign(0x046D, 0xC31C);
  Add("13000002", 0x0003, {.OldModel = true, .TechNumberUTF16 = true});
  Add("13000001", 0x0003, {.OldModel = true});
  Add("13000009", 0x0004, {.OldModel = true});  // not in the table: no tech number
  Add("13000003", 0x1002, {.OldModel = true});  // UTF-16 at 0x190C, with checksum

  std::vector<USB_CONN_INFO> list;
  // An argument of -1 lists every product ID. Devices are read in plug order, but the list comes
  // out sorted, the empty tech number first. The foreign device is never queried.
  USBEnumDevices(-1, list);
  std::vector<std::string> numbers;
  for (const auto& info : list) {
    numbers.push_back(info.ciTechNumber);
    EXPECT_EQ(info.ciBlockLength, 56U);
    // The checksum flag is true exactly when the product ID is 0x1000 or above.
    EXPECT_EQ(info.ciCheckSum, info.ciPID >= 0x1000);
  }
  EXPECT_EQ(numbers,
            (std::vector<std::string>{"", "13000001", "13000002", "13000003", "13000004"}));
  EXPECT_EQ(Bus().ForeignReports(), 0U);

  // Filtering by product ID 0x0003 leaves the two old models.
  USBEnumDevices(0x0003, list);
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].ciTechNumber, "13000001");
  EXPECT_EQ(list[1].ciTechNumber, "13000002");
  EXPECT_EQ(Count("13000001", 0x82), 2U);  // one 16-byte read at 0x1930 per enumeration
}

TEST_F(USBExchange, CommandsCarryDataThroughTheSerialSide) {
  auto& device = Add("14000001");
  TBytes open{0x01, 0x00};
  // Payload {0x01, 0x00} opens RS-232, where {0x00, 0x01} opened RS-485.
  ASSERT_TRUE(USBCommand("14000001", 0x7A, open));
  EXPECT_TRUE(device.ChannelOpen(TVX8Interface::RS232));
  TBytes hello = Bytes("hello");
  ASSERT_TRUE(USBCommand("14000001", 0x03, hello));
  EXPECT_TRUE(hello.empty());
  TBytes fetched;
  // Function 0x83 fetches what 0x03 sent, once. The second fetch finds nothing left.
  ASSERT_TRUE(USBCommand("14000001", 0x83, fetched));
  EXPECT_EQ(fetched, Bytes("hello"));
  ASSERT_TRUE(USBCommand("14000001", 0x83, fetched));
  EXPECT_TRUE(fetched.empty());

  device.SetFault(sim::TUSBFault::StatusFE);  // 0xFE counts as done
  TBytes abc = Bytes("abc");
  // Functions 0x04 and 0x84 are the RS-485 pair, as the converter's RS-485 byte count of 3
  // confirms.
  ASSERT_TRUE(USBCommand("14000001", 0x04, abc));
  ASSERT_TRUE(USBCommand("14000001", 0x84, fetched));
  EXPECT_EQ(fetched, Bytes("abc"));
  EXPECT_EQ(device.Converter().Serial(TVX8Interface::RS485).BytesSent(), 3U);

  TBytes tooLong(58, 1);  // report length 65 takes at most 57 bytes of payload
  EXPECT_FALSE(USBCommand("14000001", 0x03, tooLong));
  // A refused command leaves the caller's data untouched.
  EXPECT_EQ(tooLong.size(), 58U);
}

TEST_F(USBExchange, BadReportsAndBadArgumentsGiveACleanFalse) {
  // Reports of 9 and 300 bytes are listed, but with a block length of 0, and no request is sent to
  // them.
  Add("15000001", 0x1002, {.ReportLength = 9});
  Add("15000002", 0x1002, {.ReportLength = 300});
  // The shortest usable report: one data byte per frame (an old model whose tech number is
  // the start of its information block).
  Add("15000003", 0x1015, {.ReportLength = 10, .OldModel = true});
  auto& longPayload = Add("15000004");

  std::vector<USB_CONN_INFO> list;
  USBEnumDevices(-1, list);
  ASSERT_EQ(list.size(), 4U);
  // Devices with no tech number sort first.
  EXPECT_EQ(list[0].ciTechNumber, "");  // the two unusable ones, unread
  EXPECT_EQ(list[0].ciBlockLength, 0U);
  EXPECT_EQ(list[1].ciBlockLength, 0U);
  EXPECT_EQ(list[2].ciTechNumber, "15000003");
  // A 10-byte report gives a one-byte block, just as 65 gives 56.
  EXPECT_EQ(list[2].ciBlockLength, 1U);
  TBytes data(4);
  EXPECT_FALSE(USBReadData("15000001", 'I', 0, data, 4));
  EXPECT_EQ(Frames("15000001").size() + Frames("15000002").size(), 0U);

  // Four bytes from address 4 take four one-byte frames. They return characters 4 to 7 of the tech
  // number "15000003", that is "0003".
  ASSERT_TRUE(USBReadData("15000003", 'I', 4, data, 4));
  EXPECT_EQ(data, Bytes("0003"));
  using F = std::tuple<int, std::uint32_t, std::uint32_t>;
  const auto frames = Frames("15000003");
  ASSERT_GE(frames.size(), 4U);
  EXPECT_EQ(std::vector<F>(frames.end() - 4, frames.end()),
            (std::vector<F>{{0x82, 4, 1}, {0x82, 5, 1}, {0x82, 6, 1}, {0x82, 7, 1}}));

  // An unknown area, a zero length, and a length over the 4-byte buffer all fail without a single
  // frame being logged.
  EXPECT_FALSE(USBReadData("15000003", 'X', 0, data, 4));
  EXPECT_FALSE(USBReadData("15000003", 'I', 0, data, 0));
  EXPECT_FALSE(USBReadData("15000003", 'I', 0, data, 5));  // more than the buffer holds
  EXPECT_EQ(Frames("15000003").size(), frames.size());

  TBytes fetched;
  ASSERT_TRUE(USBCommand("15000004", 0x83, fetched));
  longPayload.SetFault(sim::TUSBFault::LongPayload);
  // With the long-payload fault, the command fails after four attempts, on top of the one
  // successful fetch before.
  EXPECT_FALSE(USBCommand("15000004", 0x83, fetched));
  EXPECT_EQ(Count("15000004", 0x83), 1U + 4U);
}

TEST_F(USBExchange, DataExchangesOfAThreadKeepTheirDeviceOpen) {
  auto& device = Add("17000001");
  TBytes open{0x01, 0x00};
  ASSERT_TRUE(USBCommand("17000001", 0x7A, open));
  // Twenty commands from this thread reuse its open handle, so the bus's open count does not
  // change.
  const auto opens = Bus().Opens();
  for (int i = 0; i < 20; ++i) {
    TBytes fetched;
    ASSERT_TRUE(USBCommand("17000001", 0x83, fetched));
  }
  EXPECT_EQ(Bus().Opens(), opens);
  // Another thread has a handle of its own; a replug is followed by both.
  std::thread([&] {
    TBytes fetched;
    EXPECT_TRUE(USBCommand("17000001", 0x83, fetched));
  }).join();
  // A command from another thread opens exactly one more handle.
  EXPECT_EQ(Bus().Opens(), opens + 1);
  Bus().Replug(device);
  TBytes fetched;
  // After a replug, the kept handle fails, and this thread's next command opens the device anew.
  EXPECT_TRUE(USBCommand("17000001", 0x83, fetched));
}

// A kept handle whose bus went away (the simulator killed and started again; on hidraw, a
// device unplugged) fails with whatever error its transport gives: it is opened anew.
TEST_F(USBExchange, AKeptDeviceWhoseBusRestartedIsOpenedAnew) {
  Add("17000002");
  TBytes fetched;
  ASSERT_TRUE(USBCommand("17000002", 0x83, fetched));
  FSimulator.Stop();
  // The new simulator uses the same options, and so the same bus path, that the kept handle
  // pointed at.
  sim::TSimulator again(Options(FRoot));
  again.AddUSBConverter({.TechNumber = "17000002", .ProductID = 0x1002}, {});
  again.Start();
  EXPECT_TRUE(USBCommand("17000002", 0x83, fetched));
  again.Stop();
}

TEST_F(USBExchange, ADeviceThatVanishesMidTransferGivesFalse) {
  auto& device = Add("16000001");
  TBytes block(VX8InfoBlockSize);
  ASSERT_TRUE(USBReadData("16000001", 'I', 0, block, VX8InfoBlockSize));
  // The 128-byte block needs three 56-byte frames. The device vanishes after two, so the last byte
  // is never written.
  device.VanishAfter(2);  // gone after the second frame of the next read
  TBytes again(VX8InfoBlockSize, 0xEE);
  EXPECT_FALSE(USBReadData("16000001", 'I', 0, again, VX8InfoBlockSize));
  EXPECT_EQ(again[127], 0xEE);
  // The device also drops off the bus, so a further read fails as well.
  EXPECT_TRUE(Bus().PathOf(device).empty());
  EXPECT_FALSE(USBReadData("16000001", 'I', 0, again, VX8InfoBlockSize));
}

TEST_F(USBExchange, RefusedFramesAreSentFourTimesAndSlowAnswersAreAwaited) {
  auto& device = Add("17000001");
  TBytes block(16);
  ASSERT_TRUE(USBReadData("17000001", 'I', 0, block, 16));
  device.SetDelay(std::chrono::milliseconds(30));
  ASSERT_TRUE(USBReadData("17000001", 'I', 0, block, 16));
  // A 30 ms answer is waited for: the read fetches the answer again instead of resending the
  // request.
  EXPECT_EQ(Count("17000001", 0x82), 2U);  // fetched again, not asked again

  device.SetDelay(std::chrono::milliseconds(0));
  device.SetFault(sim::TUSBFault::Refuse);
  EXPECT_FALSE(USBReadData("17000001", 'I', 0, block, 16));
  // A refused frame is sent four times before the read gives false.
  EXPECT_EQ(Count("17000001", 0x82), 2U + 4U);
}

TEST_F(USBExchange, TwoProcessesExchangingWithOneDeviceNeverInterleave) {
  auto& device = Add("18000001");
  const auto client = test::TestBinDir() / "vx8test_usbclient";
  test::TChildProcess first(client, {"18000001", "60"});
  test::TChildProcess second(client, {"18000001", "60"});
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(second.Wait(), 0) << second.Output();
  // Each client makes 60 exchanges of at least four requests each, so two clients make at least
  // 480 requests.
  EXPECT_GE(device.Requests(), 2U * 60U * 4U);
  EXPECT_EQ(device.Interleavings(), 0U);
}

TEST_F(USBExchange, TheSerialSideCanBeBridgedToAPseudoTerminal) {
  auto& device = Add("19000001");
  // Bytes sent on the RS-485 side appear on the pseudo-terminal, and bytes written to it can be
  // fetched over USB.
  const std::string slave = device.Converter().Serial(TVX8Interface::RS485).BridgeToPty();
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << slave;

  TBytes ping = Bytes("ping");
  ASSERT_TRUE(USBCommand("19000001", 0x04, ping));
  pollfd readable{fd, POLLIN, 0};
  // The test waits up to 10 s for the bytes to arrive on the terminal.
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  char received[16] = {};
  ASSERT_EQ(::read(fd, received, sizeof received), 4);
  EXPECT_EQ(std::string(received, 4), "ping");

  ASSERT_EQ(::write(fd, "pong", 4), 4);
  TBytes fetched;
  // "pong" may come in pieces, so fetches repeat until 4 bytes have come, at most 10000 times.
  for (int i = 0; i < 10000 && fetched.size() < 4; ++i) {
    TBytes piece;
    ASSERT_TRUE(USBCommand("19000001", 0x84, piece));
    fetched.insert(fetched.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(fetched, Bytes("pong"));
  ::close(fd);
}

TEST_F(USBExchange, TheBusSurvivesGarbage) {
  Add("19000002");
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    // Each of the 50 rounds opens a new connection to the bus socket, sends up to 299 garbage
    // bytes and closes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (FRoot.Path() / "hidbus").string();
    // The terminating NUL is copied along with the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    TBytes garbage(random() % 300);
    for (auto& byte : garbage) {
      // Byte values are kept to 0 through 7, so that many of them look like valid request codes.
      byte = static_cast<std::uint8_t>(random() % 8);  // plenty of valid request codes
    }
    (void)::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  TBytes block(VX8InfoBlockSize);
  // Afterwards, the device must still answer a normal read.
  EXPECT_TRUE(USBReadData("19000002", 'I', 0, block, VX8InfoBlockSize));
}

}  // namespace
}  // namespace vx8
