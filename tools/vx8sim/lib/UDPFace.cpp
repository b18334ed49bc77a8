/*
 * Answers a simulated converter's UDP requests on its own address and, when asked, identification
 * broadcasts heard on the loopback broadcast address. Each socket keeps one receive outstanding
 * into its own buffer and sender endpoint. Handle logs the request, builds the reply with the
 * static Answer, then applies the converter's fault, delay and unreliability before Send writes it
 * back from the main socket. Answer reads an address (LE32 at 0), a length (LE16 at 4) and a
 * function (byte 6), and replies with identification data or a four-byte status, followed by the
 * data for a read.
 */
#include "UDPFace.h"

#include "ByteOrder.h"
#include "ExchangeFrameUnit.h"

namespace vx8::sim {
namespace {

// Largest read or write length accepted; longer requests get status 1.
constexpr std::size_t kMaxData = 1024;

// A four-byte status reply whose first byte is the status: 0 for success, 1 for failure.
std::vector<std::uint8_t> Status(std::uint8_t aStatus) {
  return {aStatus, 0, 0, 0};
}

}  // namespace

TUDPFace::TUDPFace(asio::io_context& aContext, TSimConverter& aConverter, TRequestLog& aLog,
                   std::uint16_t aPort, bool aBroadcast)
    : FContext(aContext),
      FConverter(aConverter),
      FLog(aLog),
      FSocket(aContext),
      FBroadcastSocket(aContext) {
  const auto address = asio::ip::make_address_v4(aConverter.Settings().Address);
  FSocket.open(asio::ip::udp::v4());
  FSocket.set_option(asio::socket_base::reuse_address(true));
  // The broadcast option lets this socket send answers to broadcast requests back to their
  // senders.
  FSocket.set_option(asio::socket_base::broadcast(true));
  FSocket.bind({address, aPort});
  Receive(FSocket, false);
  if (aBroadcast) {
    FBroadcastSocket.open(asio::ip::udp::v4());
    FBroadcastSocket.set_option(asio::socket_base::reuse_address(true));
    // Binding to the loopback broadcast address hears datagrams sent there; reuse_address lets it
    // share the port with the main socket.
    FBroadcastSocket.bind({asio::ip::make_address_v4(LoopbackBroadcast), aPort});
    Receive(FBroadcastSocket, true);
  }
}

void TUDPFace::Receive(asio::ip::udp::socket& aSocket, bool aFromBroadcast) {
  auto& buffer = aFromBroadcast ? FBroadcastBuffer : FBuffer;
  auto& sender = aFromBroadcast ? FBroadcastSender : FSender;
  aSocket.async_receive_from(asio::buffer(buffer), sender,
                             [this, &aSocket, &buffer, &sender, aFromBroadcast](
                                 const asio::error_code& error, std::size_t length) {
                               // An aborted receive means the socket was closed and ends the loop;
                               // any other error re-arms it.
                               if (error == asio::error::operation_aborted) {
                                 return;
                               }
                               if (!error) {
                                 // Handle copies what it needs before the receive is re-armed
                                 // below, so the shared buffer and sender can be reused.
                                 Handle(std::span(buffer.data(), length), sender, aFromBroadcast);
                               }
                               Receive(aSocket, aFromBroadcast);
                             });
}

std::vector<std::uint8_t> TUDPFace::Answer(TSimConverter& aConverter,
                                           std::span<const std::uint8_t> aRequest) {
  if (aRequest.size() < UDPHeaderSize) {
    return {};
  }
  const std::uint32_t address = ReadLE32(aRequest, 0);
  const std::uint16_t length = ReadLE16(aRequest, 4);
  const std::uint8_t function = aRequest[6];
  if (function == IdentificationFunction) {
    const auto payload = aConverter.IdentificationPayload();
    // The identification answer is a zeroed header whose length field carries the payload size,
    // followed by the payload.
    std::vector<std::uint8_t> answer(UDPHeaderSize);
    WriteLE16(answer, 4, static_cast<std::uint16_t>(payload.size()));
    answer.insert(answer.end(), payload.begin(), payload.end());
    return answer;
  }
  // The read flag is stripped, so the read and the write of one space pass the same mode.
  const auto mode = static_cast<std::uint8_t>(function & ~ReadFunctionFlag);
  if (length > kMaxData) {
    return Status(1);
  }
  if ((function & ReadFunctionFlag) != 0) {
    std::vector<std::uint8_t> answer = Status(0);
    // Reads answer status 0 followed by exactly the requested length: 16 bytes requested gives a
    // 20-byte datagram.
    answer.resize(4 + length);
    if (!aConverter.ReadSpace(mode, address, std::span(answer).subspan(4))) {
      return Status(1);
    }
    return answer;
  }
  const auto data = aRequest.subspan(UDPHeaderSize);
  // A write whose datagram holds fewer data bytes than its length field gets status 1; extra
  // trailing bytes are ignored.
  if (data.size() < length || !aConverter.WriteSpace(mode, address, data.first(length))) {
    return Status(1);
  }
  return Status(0);
}

void TUDPFace::Handle(std::span<const std::uint8_t> aRequest,
                      const asio::ip::udp::endpoint& aSender, bool aFromBroadcast) {
  if (aRequest.size() < UDPHeaderSize) {
    return;  // not a request: a converter stays silent
  }
  const std::uint8_t function = aRequest[6];
  // Every request of at least header size is logged, including broadcasts that get no answer.
  FLog.Add({aFromBroadcast ? "broadcast" : "udp", FConverter.Settings().Address, function,
            ReadLE32(aRequest, 0), ReadLE16(aRequest, 4)});
  if (aFromBroadcast && function != IdentificationFunction) {
    return;
  }
  const TFault fault = FConverter.Fault();
  if (fault == TFault::Silent) {
    return;
  }
  auto answer = Answer(FConverter, aRequest);
  if (answer.empty()) {
    return;
  }
  if (fault == TFault::Refuse) {
    // Refuse keeps the answer's size but sets the status byte to 1.
    answer[0] = 1;
  } else if (fault == TFault::Short) {
    // Short answers one byte less than the client needs: 5 of 6 for identification, 19 of 20 for a
    // 16-byte read, 3 of 4 for a write.
    const bool read = (function & ReadFunctionFlag) != 0 && function != IdentificationFunction;
    const std::size_t required = function == IdentificationFunction ? 6
                                 : read                             ? 4U + ReadLE16(aRequest, 4)
                                                                    : 4U;
    answer.resize(required - 1);
  }
  auto delay = FConverter.Delay();
  if (const int percent = FConverter.Unreliable(); percent > 0) {
    // The roll runs from 0 to 199, so at 30 percent, rolls 0 to 29 drop the answer and 30 to 59
    // delay it by 2.5 s, 15 percent each.
    const auto roll = static_cast<int>(FRandom() % 200);
    if (roll < percent) {
      return;  // lost
    }
    if (roll < 2 * percent) {
      delay = std::chrono::milliseconds(2500);  // too late for the client
    }
  }
  if (delay.count() > 0) {
    // The timer is captured by its own handler, which keeps it alive until it fires.
    auto timer = std::make_shared<asio::steady_timer>(FContext, delay);
    timer->async_wait(
        [this, timer, answer = std::move(answer), aSender](const asio::error_code& error) mutable {
          if (!error) {
            Send(std::move(answer), aSender);
          }
        });
    return;
  }
  Send(std::move(answer), aSender);
}

void TUDPFace::Send(std::vector<std::uint8_t> aAnswer, const asio::ip::udp::endpoint& aSender) {
  asio::error_code error;
  // Answers always leave from the main socket, so even a broadcast is answered from the
  // converter's own address.
  FSocket.send_to(asio::buffer(aAnswer), aSender, 0, error);  // a vanished client is no matter
}

}  // namespace vx8::sim
