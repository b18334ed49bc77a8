/*
 * Serves the simulated bus over a local stream socket with asio. THidFace accepts connections and
 * starts a TSession for each, numbered in order. Each session loops: read a fixed header, read the
 * body whose length the header gives, handle the request, write the answer, read again. The
 * pending handler keeps the session alive through shared_from_this. A session holds a copy of the
 * slot it opened, and every later request checks that plug-in by its PlugID. After Close, no
 * further read is started.
 */
#include "HidFace.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx8::sim {

using hidsim::THidSimRequest;
using hidsim::THidSimStatus;

class THidFace::TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(asio::local::stream_protocol::socket aSocket, TSimHidBus& aBus,
           std::uint64_t aConnection)
      : FSocket(std::move(aSocket)), FBus(aBus), FConnection(aConnection) {}

  // shared_from_this needs the session to be owned by a shared_ptr, as Accept makes it. The
  // session lives until a handler returns without starting another operation.
  void ReadHeader() {
    asio::async_read(FSocket, asio::buffer(FHeader),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error) {
                         // Any read error, end of stream included, drops the open slot and ends
                         // the loop, so the session is destroyed.
                         self->Closed();
                         return;
                       }
                       self->ReadBody();
                     });
  }

 private:
  void ReadBody() {
    // The body length comes from the header just read.
    FBody.resize(hidsim::BodyLength(FHeader));
    asio::async_read(FSocket, asio::buffer(FBody),
                     [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                       if (error) {
                         self->Closed();
                         return;
                       }
                       self->Reply();
                     });
  }

  void Reply() {
    std::vector<std::uint8_t> answer;
    const THidSimStatus status = Handle(answer);
    // The header's first byte is the request code.
    const bool close = static_cast<THidSimRequest>(FHeader[0]) == THidSimRequest::Close;
    if (close) {
      Closed();  // before the answer: the client's next exchange may follow it at once
    }
    // FAnswer is a member because the buffer must stay valid until the write completes, which the
    // captured self ensures.
    FAnswer = hidsim::EncodeMessage(static_cast<std::uint8_t>(status), answer);
    asio::async_write(
        FSocket, asio::buffer(FAnswer),
        [self = shared_from_this(), close](const asio::error_code& error, std::size_t) {
          if (error) {
            self->Closed();
          } else if (!close) {
            self->ReadHeader();
          }
        });
  }

  // The device behind the open handle when it is still plugged in.
  bool Present() const { return FSlot && FBus.Plugged(FSlot->PlugID); }

  THidSimStatus Handle(std::vector<std::uint8_t>& aAnswer) {
    switch (static_cast<THidSimRequest>(FHeader[0])) {
      // Listing needs no open handle.
      case THidSimRequest::List:
        aAnswer = hidsim::EncodeDeviceList(FBus.List());
        break;
      case THidSimRequest::Open: {
        // A second Open on the same connection is refused.
        if (FSlot) {
          return THidSimStatus::BadRequest;
        }
        // Counted before the lookup, so opening a path that leads nowhere counts as well.
        FBus.NoteOpen();
        // The body is the path text, e.g. "sim:/hidraw0".
        FSlot = FBus.Find(std::string(FBody.begin(), FBody.end()));
        if (!FSlot) {
          return THidSimStatus::NoDevice;
        }
        aAnswer = hidsim::EncodeDeviceAttributes(
            {{}, FSlot->VendorID, FSlot->ProductID, FSlot->ReportLength});
        break;
      }
      case THidSimRequest::Flush:
        if (!FSlot) {
          return THidSimStatus::BadRequest;
        }
        // Flush only reports whether the opened plug-in is still there.
        return Present() ? THidSimStatus::Ok : THidSimStatus::NoDevice;
      case THidSimRequest::SetFeature:
        if (!FSlot) {
          return THidSimStatus::BadRequest;
        }
        if (!Present()) {
          return THidSimStatus::NoDevice;
        }
        if (FSlot->Device == nullptr) {
          // A foreign device's report is only counted; the answer is Ok with an empty body.
          FBus.NoteForeignReport();
          break;
        }
        FSlot->Device->Request(FBody, FConnection);
        // If the device asks to vanish, it is unplugged from the bus. FSlot keeps its copy, but
        // Present() then fails, so later requests get NoDevice.
        if (FSlot->Device->TakeVanish()) {
          FBus.Unplug(*FSlot->Device);
        }
        break;
      case THidSimRequest::GetFeature: {
        const auto length = hidsim::DecodeGetFeatureLength(FBody);
        // A bad length is a BadRequest even before the device's presence is checked.
        if (!FSlot || !length) {
          return THidSimStatus::BadRequest;
        }
        if (!Present()) {
          return THidSimStatus::NoDevice;
        }
        // A foreign device answers with as many zero bytes as were asked for.
        aAnswer = FSlot->Device != nullptr ? FSlot->Device->Answer(*length, FConnection)
                                           : std::vector<std::uint8_t>(*length);
        break;
      }
      case THidSimRequest::Close:
        break;
      default:
        return THidSimStatus::BadRequest;
    }
    return THidSimStatus::Ok;
  }

  void Closed() { FSlot.reset(); }

  asio::local::stream_protocol::socket FSocket;
  TSimHidBus& FBus;
  const std::uint64_t FConnection;
  std::array<std::uint8_t, hidsim::HeaderSize> FHeader{};
  std::vector<std::uint8_t> FBody;
  std::vector<std::uint8_t> FAnswer;
  std::optional<THidBusSlot> FSlot;
};

// The acceptor is opened, bound and listening before Accept, and these calls throw on failure.
THidFace::THidFace(asio::io_context& aContext, TSimHidBus& aBus, std::filesystem::path aSocket)
    : FBus(aBus), FSocket(std::move(aSocket)), FAcceptor(aContext) {
  std::error_code error;
  if (std::filesystem::is_socket(FSocket, error)) {
    // Only an existing socket is removed; any other file at the path stays and makes bind fail.
    std::filesystem::remove(FSocket, error);  // left by a simulator that died
  }
  const asio::local::stream_protocol::endpoint endpoint(FSocket.string());
  FAcceptor.open(endpoint.protocol());
  FAcceptor.bind(endpoint);
  FAcceptor.listen();
  Accept();
}

THidFace::~THidFace() {
  asio::error_code ignored;
  // Closing the acceptor ends the pending accept with operation_aborted, which stops the accept
  // loop.
  FAcceptor.close(ignored);
  std::error_code error;
  std::filesystem::remove(FSocket, error);
}

void THidFace::Accept() {
  FAcceptor.async_accept(
      [this](const asio::error_code& error, asio::local::stream_protocol::socket socket) {
        if (error == asio::error::operation_aborted) {
          return;
        }
        // Other accept errors skip this connection but keep accepting.
        if (!error) {
          // FNextConnection grows by one per accepted connection and is passed to the device with
          // each request.
          std::make_shared<TSession>(std::move(socket), FBus, FNextConnection++)->ReadHeader();
        }
        Accept();
      });
}

}  // namespace vx8::sim
