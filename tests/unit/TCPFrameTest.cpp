// Frames of the TCP data channel, reassembled across any split or merge of the stream.

#include <gtest/gtest.h>

#include <random>

#include "TCPFrameUnit.h"

namespace vx8 {
namespace {

using TBytes = std::vector<std::uint8_t>;

TEST(TCPFrames, EveryPayloadComesBackInOrderHoweverTheStreamIsCut) {
  // The fixed seed 7 makes every run produce the same payloads and cuts; payload sizes run from 0
  // to 2999 bytes.
  std::mt19937 random(7);
  std::vector<TBytes> payloads;
  TBytes stream;
  for (int i = 0; i < 300; ++i) {
    TBytes payload(random() % 3000);
    for (auto& byte : payload) {
      byte = static_cast<std::uint8_t>(random());
    }
    AppendTCPFrame(stream, payload);
    if (!payload.empty()) {  // keep-alives carry nothing and give nothing
      payloads.push_back(payload);
    }
  }
  // Cuts of 1, 3, 4 and 5 bytes split the 4-byte length header in every possible way, while the
  // large limits hand many frames to a single Feed.
  for (std::size_t maxCut : {1U, 3U, 4U, 5U, 1000U, 100000U}) {
    TFrameReassembler reassembler;
    std::vector<TBytes> got;
    for (std::size_t at = 0; at < stream.size();) {
      // Each piece is between 1 and maxCut bytes long, clipped to what is left of the stream.
      const std::size_t cut = std::min<std::size_t>(stream.size() - at, 1 + random() % maxCut);
      ASSERT_TRUE(reassembler.Feed(std::span(stream).subspan(at, cut)));
      at += cut;
      TBytes payload;
      // Frames are drained after every Feed, so each payload is taken as soon as its last byte
      // arrives.
      while (reassembler.Next(payload)) {
        got.push_back(payload);
      }
    }
    EXPECT_EQ(got, payloads) << "pieces of at most " << maxCut;
    // Once the stream ends on a frame boundary, no partial frame may be left in the buffer.
    EXPECT_EQ(reassembler.Buffered(), 0U);
  }
}

TEST(TCPFrames, AnOversizedLengthBreaksTheStreamAtOnce) {
  TFrameReassembler reassembler;
  TBytes stream;
  AppendTCPFrame(stream, TBytes{1, 2});
  stream.insert(stream.end(), {0x01, 0x00, 0x01, 0x00});  // 65537 bytes announced
  // The bad header rejects the whole Feed at once: not even the complete 2-byte frame before it is
  // handed out by Next.
  EXPECT_FALSE(reassembler.Feed(stream));
  EXPECT_TRUE(reassembler.Broken());
  TBytes payload;
  EXPECT_FALSE(reassembler.Next(payload));
  // Reset clears the broken state, after which a frame of exactly TCPMaxFrameFromConverter bytes
  // is accepted.
  reassembler.Reset();
  TBytes largest;
  AppendTCPFrame(largest, TBytes(TCPMaxFrameFromConverter, 9));
  EXPECT_TRUE(reassembler.Feed(largest));
  EXPECT_TRUE(reassembler.Next(payload));
  EXPECT_EQ(payload.size(), TCPMaxFrameFromConverter);
}

TEST(TCPFrames, FramesCarryALittleEndianLength) {
  TBytes frame;
  // A 0x0102-byte (258-byte) payload gives the header bytes 02 01 00 00, followed by the payload.
  AppendTCPFrame(frame, TBytes(0x0102, 7));
  EXPECT_EQ(frame[0], 0x02);
  EXPECT_EQ(frame[1], 0x01);
  EXPECT_EQ(frame[2], 0x00);
  EXPECT_EQ(frame.size(), 4U + 0x0102U);
  TBytes keepAlive;
  AppendTCPFrame(keepAlive, {});
  // A keep-alive is just a header of four zero bytes.
  EXPECT_EQ(keepAlive, (TBytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace vx8
