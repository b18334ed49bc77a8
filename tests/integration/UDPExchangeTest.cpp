// UDP exchange against the simulator on loopback, in the test's own network namespace.

#include <gtest/gtest.h>

#include <array>
#include <asio.hpp>
#include <numeric>
#include <random>
#include <vector>

#include "ExchangeUDPUnit.h"
#include "PrivateNetwork.h"
#include "Simulator.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

constexpr const char* kHost = "127.0.0.2";

class UDPExchange : public testing::Test {
 protected:
  void SetUp() override {
    VX8_REQUIRE_PRIVATE_NETWORK();
    // The tech number set here is read back from the information block below.
    FConverter = &FSimulator.AddConverter({.Address = kHost, .TechNumber = "31415926"});
    FSimulator.Start();
  }

  // This counts the simulator's logged requests with one function code. AllRequests counts every
  // logged request of any function.
  std::size_t Requests(std::uint8_t aFunction) {
    return FSimulator.Log().Count(
        [&](const sim::TRequestRecord& r) { return r.Function == aFunction; });
  }
  std::size_t AllRequests() { return FSimulator.Log().Records().size(); }

  test::TScratchRoot FRoot;
  sim::TSimulator FSimulator;
  sim::TSimConverter* FConverter = nullptr;
};

TEST_F(UDPExchange, ReadsAndDecodesTheInformationBlock) {
  // The converter's RS-232 counter becomes 1, which is what the decoded block reports below.
  FConverter->SetCounters(1, 0);
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  ASSERT_TRUE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
  TVX8Config config{};
  config.Parse(block);
  EXPECT_EQ(config.SerialNumber(), "31415926");
  EXPECT_EQ(IPv4Text(config.IP), kHost);
  EXPECT_EQ(config.RS232Description(), "9600, N, 1, Off, 10ms");
  EXPECT_EQ(config.RS232Count, 1U);
  // The information block fits in one frame, so a single request is logged.
  EXPECT_EQ(Requests(0x82), 1U);
}

TEST_F(UDPExchange, WrittenConfigurationIsWhatTheConverterThenReports) {
  // The test starts from the converter's current configuration and changes only RS-485 fields. The
  // packed image is written, and the block is then read back through the same UDP path.
  auto config = FConverter->Config();
  config.RS485Speed = 57600;
  config.RS485Delimiter1Use = 1;
  config.RS485Delimiter1 = 0x0D;
  std::array<std::uint8_t, VX8ConfigImageSize> image{};
  config.Pack(image);
  ASSERT_TRUE(UDPWriteData(kHost, VX8UDPPort, 'I', 0, image, VX8ConfigImageSize));

  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  ASSERT_TRUE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
  TVX8Config readBack{};
  readBack.Parse(block);
  EXPECT_EQ(readBack.RS485Description(), "57600, E, 1, 10ms, 0D");
}

TEST_F(UDPExchange, LongTransfersAreSplitInto1024ByteFrames) {
  struct TCase {
    std::uint16_t Len;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Frames;  // address, length
  };
  // Frames hold at most 1024 bytes, and each next frame's address moves on by the previous length.
  // For example, 1025 bytes from address 100 give (100, 1024) and then (1124, 1).
  for (const TCase& c : {TCase{1024, {{100, 1024}}}, TCase{1025, {{100, 1024}, {1124, 1}}},
                         TCase{2048, {{100, 1024}, {1124, 1024}}}}) {
    // Records are appended in order, so this transfer's frames start at index before.
    const auto before = AllRequests();
    std::vector<std::uint8_t> data(c.Len);
    ASSERT_TRUE(UDPReadData(kHost, VX8UDPPort, 'F', 100, data, c.Len)) << c.Len;
    for (std::size_t i = 0; i < data.size(); ++i) {  // the flash pattern of the simulator
      // The byte at address a is (a * 7 + 3) modulo 256. For i = 0, that is 703 modulo 256, which
      // is 191.
      ASSERT_EQ(data[i], static_cast<std::uint8_t>((100 + i) * 7 + 3)) << "byte " << i;
    }
    const auto records = FSimulator.Log().Records();
    ASSERT_EQ(records.size() - before, c.Frames.size()) << c.Len;
    for (std::size_t i = 0; i < c.Frames.size(); ++i) {
      EXPECT_EQ(records[before + i].Address, c.Frames[i].first);
      EXPECT_EQ(records[before + i].Length, c.Frames[i].second);
    }
  }
}

TEST_F(UDPExchange, WriteOfManyFramesReachesTheConverter) {
  std::vector<std::uint8_t> data(1500);
  std::iota(data.begin(), data.end(), 0);
  // 1500 bytes go out as two frames, 1024 and 476 bytes, starting at RAM address 10.
  ASSERT_TRUE(UDPWriteData(kHost, VX8UDPPort, 'R', 10, data, 1500));
  std::vector<std::uint8_t> back(1500);
  // The data is read back from the simulated converter directly, bypassing UDP.
  ASSERT_TRUE(FConverter->ReadSpace(0, 10, back));
  EXPECT_EQ(back, data);
}

TEST_F(UDPExchange, AFailedSecondFrameLeavesTheFirstOneInPlace) {
  // RAM ends at 4096: the frame at 3072 succeeds, the one at 4096 is refused.
  std::vector<std::uint8_t> data(2048, 0xEE);
  // The first 1024 bytes at 3072 are preset to 7, so the read can show which part of the buffer it
  // filled.
  ASSERT_TRUE(UDPWriteData(kHost, VX8UDPPort, 'R', 3072, std::vector<std::uint8_t>(1024, 7), 1024));
  // The first frame fills data[0..1023] with 7s. The refused second frame makes the call return
  // false and leaves the rest at 0xEE.
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'R', 3072, data, 2048));
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(data[1023], 7);
  EXPECT_EQ(data[1024], 0xEE);
}

TEST_F(UDPExchange, UnansweredAndShortAnswersAreAskedThreeTimes) {
  // Both the silent fault and the short-answer fault lead to exactly three requests and then
  // false.
  for (auto fault : {sim::TFault::Silent, sim::TFault::Short}) {
    FConverter->SetFault(fault);
    const auto before = AllRequests();
    std::array<std::uint8_t, VX8InfoBlockSize> block{};
    EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
    EXPECT_EQ(AllRequests() - before, 3U);
  }
}

TEST_F(UDPExchange, ARefusalEndsTheFrameAfterOneRequest) {
  FConverter->SetFault(sim::TFault::Refuse);
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  // A refusal gets no repeats: one read request and one write request make two in all.
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
  std::array<std::uint8_t, VX8ConfigImageSize> image{};
  EXPECT_FALSE(UDPWriteData(kHost, VX8UDPPort, 'I', 0, image, VX8ConfigImageSize));
  EXPECT_EQ(AllRequests(), 2U);
}

TEST_F(UDPExchange, ALateAnswerStillCounts) {
  // A 300 ms delay is still answered within the exchange's wait, and no second request is sent.
  FConverter->SetDelay(std::chrono::milliseconds(300));
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  EXPECT_TRUE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
  EXPECT_EQ(AllRequests(), 1U);
}

TEST_F(UDPExchange, BadArgumentsSendNothing) {
  std::array<std::uint8_t, 16> data{};
  // Areas 'P', 'D' and 'X', a zero length, and a length over the buffer's 16 bytes are all
  // rejected before any request is sent.
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'P', 0, data, 16));
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'D', 0, data, 16));
  EXPECT_FALSE(UDPWriteData(kHost, VX8UDPPort, 'X', 0, data, 16));
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'I', 0, data, 0));
  EXPECT_FALSE(UDPWriteData(kHost, VX8UDPPort, 'I', 0, data, 0));
  EXPECT_FALSE(UDPReadData(kHost, VX8UDPPort, 'I', 0, data, 17));  // buffer too small
  EXPECT_EQ(AllRequests(), 0U);
}

TEST_F(UDPExchange, HostsThatDoNotAnswerOrResolveGiveFalse) {
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  // Neither a name that does not resolve nor an address without a converter adds a request to the
  // simulator's log.
  EXPECT_FALSE(UDPReadData("no-such-converter.invalid", VX8UDPPort, 'I', 0, block, 128));
  EXPECT_FALSE(UDPReadData("127.0.0.99", VX8UDPPort, 'I', 0, block, 128));  // nobody there
  EXPECT_EQ(AllRequests(), 0U);
}

TEST_F(UDPExchange, AnswersFromAnotherSenderAreIgnored) {
  // A stranger floods the client's likely ports with well-formed answers; the exchange still
  // takes the converter's own block.
  FConverter->SetDelay(std::chrono::milliseconds(200));
  asio::io_context context;
  asio::ip::udp::socket stranger(context, {asio::ip::make_address_v4("127.0.0.3"), 0});
  std::atomic<bool> done{false};
  std::thread flood([&] {
    // This is a 132-byte datagram, the size of a 4-byte header plus a 128-byte answer.
    std::vector<std::uint8_t> fake(4 + 128, 0x66);
    fake[0] = 0;
    while (!done) {
      // Ports 32768 to 60999 are swept over and over until the exchange has finished.
      for (unsigned port = 32768; port < 61000 && !done; port += 1) {
        asio::error_code error;
        stranger.send_to(
            asio::buffer(fake),
            {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, 0, error);
      }
    }
  });
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  const bool ok = UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize);
  done = true;
  flood.join();
  ASSERT_TRUE(ok);
  // The first 8 bytes of the block are the converter's tech number, not the stranger's 0x66
  // filler.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), 8), "31415926");
}

TEST_F(UDPExchange, TheSimulatorSurvivesGarbageDatagrams) {
  asio::io_context context;
  asio::ip::udp::socket socket(context, {asio::ip::udp::v4(), 0});
  // The fixed seed makes the garbage the same on every run. Sizes range from 0 to 1099 bytes.
  std::mt19937 random(42);
  const asio::ip::udp::endpoint converter(asio::ip::make_address_v4(kHost), VX8UDPPort);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> datagram(random() % 1100);
    for (auto& byte : datagram) {
      byte = static_cast<std::uint8_t>(random());
    }
    socket.send_to(asio::buffer(datagram), converter);
  }
  std::array<std::uint8_t, VX8InfoBlockSize> block{};
  // After all the garbage, a normal read must still be answered.
  EXPECT_TRUE(UDPReadData(kHost, VX8UDPPort, 'I', 0, block, VX8InfoBlockSize));
}

}  // namespace
}  // namespace vx8
