// The simulator's TCP data ports, spoken to with plain sockets.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <numeric>
#include <thread>

#include "ByteOrder.h"
#include "PrivateNetwork.h"
#include "Simulator.h"
#include "TCPFace.h"

namespace vx8 {
namespace {

using asio::ip::tcp;

class SimTCPFace : public testing::Test {
 protected:
  void SetUp() override {
    // This check runs before anything is added or started, because the converter's address lives
    // on that network.
    VX8_REQUIRE_PRIVATE_NETWORK();
    FConverter = &FSimulator.AddConverter({.Address = "127.0.0.2"});
    FSimulator.Start();
  }

  // The connect is synchronous and has no error_code, so a refused port throws asio::system_error
  // out of the helper and fails the test.
  tcp::socket Connect(std::uint16_t aPort) {
    tcp::socket socket(FContext);
    socket.connect({asio::ip::make_address_v4("127.0.0.2"), aPort});
    return socket;
  }

  // A frame is a 4-byte little-endian payload length followed by the payload. For example, 5000
  // bytes give the header 88 13 00 00. An empty payload gives a bare 4-byte frame of length 0.
  static void SendFrame(tcp::socket& aSocket, std::span<const std::uint8_t> aPayload) {
    std::vector<std::uint8_t> frame(4 + aPayload.size());
    WriteLE32(frame, 0, static_cast<std::uint32_t>(aPayload.size()));
    std::copy(aPayload.begin(), aPayload.end(), frame.begin() + 4);
    asio::write(aSocket, asio::buffer(frame));
  }

  // Reads frames until aCount payload bytes have come; returns them and counts the frames.
  static std::vector<std::uint8_t> ReadPayload(tcp::socket& aSocket, std::size_t aCount,
                                               std::size_t* aFrames = nullptr) {
    std::vector<std::uint8_t> payload;
    // The loop stops once at least aCount bytes have come. Bytes from a frame that overshoots are
    // kept too, so the caller's equality check fails rather than silently trimming them.
    while (payload.size() < aCount) {
      std::array<std::uint8_t, 4> header{};
      asio::read(aSocket, asio::buffer(header));
      std::vector<std::uint8_t> part(ReadLE32(header, 0));
      asio::read(aSocket, asio::buffer(part));
      payload.insert(payload.end(), part.begin(), part.end());
      // A zero-length frame adds no bytes but is still counted.
      if (aFrames != nullptr) {
        ++*aFrames;
      }
    }
    return payload;
  }

  // The predicate is polled up to 2000 times, 5 ms apart (about 10 seconds). It is then evaluated
  // once more so the result reflects the state at the end, even if the last poll missed it.
  template <typename TPredicate>
  static bool Eventually(TPredicate aPredicate) {
    for (int i = 0; i < 2000 && !aPredicate(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return aPredicate();
  }

  asio::io_context FContext;
  sim::TSimulator FSimulator;
  sim::TSimConverter* FConverter = nullptr;
};

TEST_F(SimTCPFace, EchoesFramesAndCountsConnectionsAndKeepAlives) {
  auto rs485 = Connect(sim::RS485DataPort);
  // The simulator updates its connection counters asynchronously after the accept, so the count is
  // polled rather than read once.
  ASSERT_TRUE(Eventually([&] { return FConverter->Config().RS485Count == 1; }));
  EXPECT_EQ(FConverter->Config().RS232Count, 0U);

  std::vector<std::uint8_t> data(5000);
  std::iota(data.begin(), data.end(), 0);
  // The empty frame comes first so that the single keep-alive logged below is this one.
  SendFrame(rs485, {});  // a keep-alive carries nothing
  SendFrame(rs485, data);
  EXPECT_EQ(ReadPayload(rs485, data.size()), data);
  EXPECT_EQ(FSimulator.Log().Count([](const auto& r) { return r.Face == "tcp-keepalive"; }), 1U);

  rs485.close();
  // The converter only notices the close on its own side later, hence the polling.
  EXPECT_TRUE(Eventually([&] { return FConverter->Config().RS485Count == 0; }));
}

TEST_F(SimTCPFace, SplitsAndMergesFramesOnPurpose) {
  auto faces = FSimulator.TCPFaces();
  ASSERT_EQ(faces.size(), 1U);
  std::vector<std::uint8_t> data(700, 0x5A);

  // The fault is set before connecting and before the frame is sent, so the echo of this frame is
  // already shaped by it.
  faces[0]->SetFrameFault(sim::TFrameFault::Merge);
  auto socket = Connect(sim::RS232DataPort);
  SendFrame(socket, data);
  std::size_t frames = 0;
  EXPECT_EQ(ReadPayload(socket, data.size(), &frames), data);
  // 700 bytes in 100-byte frames make 7 frames.
  EXPECT_EQ(frames, 7U);  // 100-byte frames written together

  faces[0]->SetFrameFault(sim::TFrameFault::Split);
  SendFrame(socket, data);
  // For the split fault only the reassembled bytes are checked, since the number of pieces is not
  // fixed here.
  EXPECT_EQ(ReadPayload(socket, data.size()), data);
}

TEST_F(SimTCPFace, RefusesAndDropsConnectionsOnRequest) {
  auto* face = FSimulator.TCPFaces()[0];
  auto socket = Connect(sim::RS232DataPort);
  // The drop must come after the face has registered the connection; otherwise there would be
  // nothing to drop yet.
  ASSERT_TRUE(Eventually([&] { return face->OpenConnections(TVX8Interface::RS232) == 1; }));
  face->DropConnections();
  std::array<std::uint8_t, 1> byte{};
  asio::error_code error;
  // With an error_code, read_some does not throw. An end-of-file or a reset from the converter's
  // close leaves the error set.
  socket.read_some(asio::buffer(byte), error);
  EXPECT_TRUE(error);  // the converter closed it

  face->SetRefuseConnections(true);
  // The refusal may take effect with a delay, so each attempt uses a fresh probe socket. The
  // shared error is overwritten on every try.
  ASSERT_TRUE(Eventually([&] {
    tcp::socket probe(FContext);
    probe.connect({asio::ip::make_address_v4("127.0.0.2"), sim::RS232DataPort}, error);
    return error == asio::error::connection_refused;
  }));
  face->SetRefuseConnections(false);
  // Accepting again is also polled, because the first probes may still meet the refusing state.
  EXPECT_TRUE(Eventually([&] {
    tcp::socket probe(FContext);
    probe.connect({asio::ip::make_address_v4("127.0.0.2"), sim::RS232DataPort}, error);
    return !error;
  }));
}

TEST_F(SimTCPFace, ABrokenLengthEndsTheConnection) {
  auto socket = Connect(sim::RS232DataPort);
  // Read little-endian, these bytes give a length of 0x7FFFFFFF, about 2 GiB. No payload follows,
  // so the connection ends because of the header alone.
  const std::array<std::uint8_t, 4> huge{0xFF, 0xFF, 0xFF, 0x7F};
  asio::write(socket, asio::buffer(huge));
  std::array<std::uint8_t, 1> byte{};
  asio::error_code error;
  socket.read_some(asio::buffer(byte), error);
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace vx8
