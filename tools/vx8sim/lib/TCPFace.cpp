/*
 * Serves a simulated converter's two TCP data ports, with one acceptor per interface, and passes
 * length-prefixed frames between PC connections and that interface's serial side. Each accepted
 * socket becomes a TConnection kept in FConnections: it reads a header, then the payload, hands
 * the payload to the serial side, and waits while either direction is backed up before it reads
 * again. Serial output comes back through ServeToPC, which fills the oldest connection of the
 * interface in frames shaped by the current frame fault. ServeToPC runs on accept, on the serial
 * side's received callback and whenever a connection's write queue drains. The switches post their
 * work to FContext, and FAlive lets late callbacks see that the face is gone.
 */
#include "TCPFace.h"

#include <deque>

#include "ByteOrder.h"

namespace vx8::sim {
namespace {

// A header announcing more than 1 MiB makes the connection finish instead of resizing the payload
// buffer.
constexpr std::size_t kMaxFrameFromPC = 1U << 20U;  // a longer length is a broken stream
constexpr std::size_t kFramePayload = 1024;         // bytes per frame to the PC
// When merging, each frame carries at most this many payload bytes, so one 1024-byte chunk becomes
// eleven frames in a single write.
constexpr std::size_t kMergedFramePayload = 100;    // frames written together when merging
constexpr std::size_t kBacklog = 256 * 1024;        // what may wait before reading pauses
// Gap between the pieces of a split frame, applied before each piece after the first.
constexpr auto kPieceGap = std::chrono::milliseconds(2);

// Builds a 4-byte little-endian length followed by the payload, so 3 payload bytes give a 7-byte
// frame starting 03 00 00 00.
std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> aPayload) {
  std::vector<std::uint8_t> frame(4 + aPayload.size());
  WriteLE32(frame, 0, static_cast<std::uint32_t>(aPayload.size()));
  std::copy(aPayload.begin(), aPayload.end(), frame.begin() + 4);
  return frame;
}

}  // namespace

// One data connection from the PC.
class TTCPFace::TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  // FTimer shares the socket's executor, so its handlers run where the socket's handlers run.
  TConnection(TTCPFace& aFace, asio::ip::tcp::socket aSocket, TVX8Interface aInterface)
      : FFace(aFace),
        FSocket(std::move(aSocket)),
        FTimer(FSocket.get_executor()),
        FInterface(aInterface) {}

  TVX8Interface Interface() const { return FInterface; }
  // Counts bytes handed to Write that async_write has not yet reported as written; ServeToPC and
  // WaitForRoom compare it with kBacklog.
  std::size_t Queued() const { return FQueuedBytes; }

  void Start() { ReadHeader(); }

  // Errors are ignored because closing twice is expected. Pending reads then complete with an
  // error and lead to Finish, and cancelling FTimer ends any WaitForRoom polling.
  void Close() {
    asio::error_code ignored;
    FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    FSocket.close(ignored);
    FTimer.cancel();
  }

  // Queues bytes for the PC; aPieces > 1 writes them in that many pieces a moment apart.
  void Write(std::vector<std::uint8_t> aBytes, int aPieces) {
    // Counts the whole buffer at once, before it is split into pieces.
    FQueuedBytes += aBytes.size();
    // Rounds the piece size up: 1028 bytes in 3 pieces gives 343, so the pieces are 343, 343 and
    // 342, and every piece after the first is marked to wait. For 1 piece the whole buffer is a
    // single unpaused entry.
    const std::size_t piece =
        (aBytes.size() + static_cast<std::size_t>(aPieces) - 1) / static_cast<std::size_t>(aPieces);
    for (std::size_t at = 0; at < aBytes.size(); at += piece) {
      const auto end = std::min(aBytes.size(), at + piece);
      FOut.push_back({std::vector<std::uint8_t>(aBytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                aBytes.begin() + static_cast<std::ptrdiff_t>(end)),
                      at != 0});
    }
    // Only one async_write may be in flight; a running chain picks the new pieces up through
    // WriteNext.
    if (!FWriting) {
      WriteNext();
    }
  }

 private:
  struct TPiece {
    std::vector<std::uint8_t> Bytes;
    bool Pause;  // wait a moment before writing it
  };

  // Each handler captures self, so the connection outlives its removal from FConnections until the
  // handler returns.
  void ReadHeader() {
    auto self = shared_from_this();
    asio::async_read(
        FSocket, asio::buffer(FHeader), [this, self](asio::error_code error, std::size_t) {
          if (error) {
            return Finish();
          }
          const std::uint32_t length = ReadLE32(FHeader, 0);
          // A zero length is a keep-alive: it is counted, logged under the converter's address,
          // and reading goes straight to the next header.
          if (length == 0) {
            ++FFace.FKeepAlives[static_cast<std::size_t>(FInterface)];
            FFace.FLog.Add({"tcp-keepalive", FFace.FConverter.Settings().Address, 0, 0, 0});
            return ReadHeader();
          }
          if (length > kMaxFrameFromPC) {
            return Finish();
          }
          FPayload.resize(length);
          ReadPayload();
        });
  }

  void ReadPayload() {
    auto self = shared_from_this();
    asio::async_read(FSocket, asio::buffer(FPayload),
                     [this, self](asio::error_code error, std::size_t) {
                       if (error) {
                         return Finish();
                       }
                       // The payload goes to the serial side before the backlog check, so one
                       // frame of up to 1 MiB can go past kBacklog.
                       FFace.FConverter.Serial(FInterface).Send(FPayload);
                       WaitForRoom();
                     });
  }

  // Reads on only while the serial side keeps up, as flow control on the line would.
  void WaitForRoom() {
    // Polls every millisecond until both the serial side's pending bytes and this connection's
    // outgoing queue drop below 256 KiB. This stalls the PC's sends through TCP rather than
    // dropping data.
    if (FFace.FConverter.Serial(FInterface).Pending() < kBacklog && FQueuedBytes < kBacklog) {
      return ReadHeader();
    }
    auto self = shared_from_this();
    FTimer.expires_after(std::chrono::milliseconds(1));
    FTimer.async_wait([this, self](asio::error_code error) {
      // Stops polling when Close cancelled the timer or closed the socket.
      if (!error && FSocket.is_open()) {
        WaitForRoom();
      }
    });
  }

  void WriteNext() {
    // A drained queue asks the face for more serial data; this is what resumes delivery once the
    // backlog fell below kBacklog.
    if (FOut.empty()) {
      FWriting = false;
      FFace.ServeToPC(FInterface);
      return;
    }
    FWriting = true;
    if (FOut.front().Pause) {
      // The flag is cleared before waiting, so the next WriteNext writes this piece instead of
      // waiting again. The local timer lives on in the handler's capture, and the handler goes on
      // whatever error the wait reports.
      FOut.front().Pause = false;
      auto self = shared_from_this();
      auto timer = std::make_shared<asio::steady_timer>(FSocket.get_executor(), kPieceGap);
      timer->async_wait([this, self, timer](asio::error_code) { WriteNext(); });
      return;
    }
    auto self = shared_from_this();
    asio::async_write(FSocket, asio::buffer(FOut.front().Bytes),
                      [this, self](asio::error_code error, std::size_t written) {
                        // The written count comes off FQueuedBytes before the error check, so a
                        // failed write still only subtracts what went out.
                        FQueuedBytes -= written;
                        FOut.pop_front();
                        if (error) {
                          // After a write error the rest of the queue is dropped and the count
                          // reset, so later Write calls start a fresh chain.
                          FOut.clear();
                          FQueuedBytes = 0;
                          FWriting = false;
                          return;
                        }
                        WriteNext();
                      });
  }

  void Finish() {
    // Both the header and the payload handlers can end here, and so can a second error after
    // Close. The flag makes sure the face's Closed runs once per connection.
    if (!FFinished) {
      FFinished = true;
      Close();
      FFace.Closed(this);
    }
  }

  TTCPFace& FFace;
  asio::ip::tcp::socket FSocket;
  asio::steady_timer FTimer;
  TVX8Interface FInterface;
  std::array<std::uint8_t, 4> FHeader{};
  std::vector<std::uint8_t> FPayload;
  std::deque<TPiece> FOut;
  std::size_t FQueuedBytes = 0;
  bool FWriting = false;
  bool FFinished = false;
};

// The port list sets which interface each data port serves. TPort order does not index the
// counters; the interface's enum value does.
TTCPFace::TTCPFace(asio::io_context& aContext, TSimConverter& aConverter, TRequestLog& aLog)
    : FContext(aContext),
      FConverter(aConverter),
      FLog(aLog),
      FPorts{TPort{TVX8Interface::RS232, RS232DataPort, nullptr},
             TPort{TVX8Interface::RS485, RS485DataPort, nullptr}} {
  // Listen throws if a port cannot be bound, which makes construction fail.
  for (auto& port : FPorts) {
    Listen(port);
    std::weak_ptr<bool> alive = FAlive;
    // The serial side's callback may run off the I/O context, so it only posts ServeToPC there.
    // FAlive is checked before posting and again when the posted task runs, because the face may
    // be destroyed in between.
    FConverter.Serial(port.Interface).SetOnReceived([this, alive, interface = port.Interface] {
      if (auto living = alive.lock()) {
        asio::post(FContext, [this, alive, interface] {
          if (alive.lock()) {
            ServeToPC(interface);
          }
        });
      }
    });
  }
}

// Callbacks are cleared first and FAlive reset next, so no new task is posted and any already
// posted one finds the weak pointer expired.
TTCPFace::~TTCPFace() {
  for (auto& port : FPorts) {
    FConverter.Serial(port.Interface).SetOnReceived({});
  }
  FAlive.reset();
  for (auto& connection : FConnections) {
    connection->Close();
  }
}

void TTCPFace::Listen(TPort& aPort) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(FConverter.Settings().Address),
                                         aPort.Number);
  // A fresh acceptor object each time lets Accept tell stale completions of a replaced acceptor
  // apart from current ones.
  aPort.Acceptor = std::make_unique<asio::ip::tcp::acceptor>(FContext);
  aPort.Acceptor->open(endpoint.protocol());
  aPort.Acceptor->set_option(asio::socket_base::reuse_address(true));
  aPort.Acceptor->bind(endpoint);
  aPort.Acceptor->listen();
  Accept(aPort);
}

void TTCPFace::Accept(TPort& aPort) {
  auto* acceptor = aPort.Acceptor.get();
  acceptor->async_accept([this, &aPort, acceptor](asio::error_code error,
                                                  asio::ip::tcp::socket socket) {
    // An aborted accept, or one from an acceptor since closed or replaced by SetRefuseConnections,
    // ends this accept loop without re-arming. Any other error re-arms below.
    if (error == asio::error::operation_aborted || aPort.Acceptor.get() != acceptor) {
      return;
    }
    if (!error) {
      // Disables Nagle's algorithm so small frames and split pieces reach the PC as written.
      socket.set_option(asio::ip::tcp::no_delay(true));
      auto connection = std::make_shared<TConnection>(*this, std::move(socket), aPort.Interface);
      FConnections.push_back(connection);
      ++FAccepted[static_cast<std::size_t>(aPort.Interface)];
      PublishCounters();
      connection->Start();
      // Serial data that arrived before this connection existed is delivered now if this is the
      // interface's oldest connection.
      ServeToPC(aPort.Interface);
    }
    Accept(aPort);
  });
}

void TTCPFace::Closed(TConnection* aConnection) {
  // Dropping the list's shared_ptr releases the connection once its running handlers finish.
  FConnections.remove_if([&](const auto& connection) { return connection.get() == aConnection; });
  PublishCounters();
}

void TTCPFace::ServeToPC(TVX8Interface aInterface) {
  // The oldest connection of the interface gets what the line hands back.
  TConnection* target = nullptr;
  for (auto& connection : FConnections) {
    if (connection->Interface() == aInterface) {
      target = connection.get();
      break;
    }
  }
  if (target == nullptr) {
    return;
  }
  auto& serial = FConverter.Serial(aInterface);
  // Stops when the target's queue reaches 256 KiB or the serial side has nothing left. WriteNext
  // calls back here once the queue drains.
  while (target->Queued() < kBacklog) {
    auto bytes = serial.Take(kFramePayload);
    if (bytes.empty()) {
      return;
    }
    switch (FFrameFault.load()) {
      case TFrameFault::None:
        // The frame fault is read per chunk, so a switch takes effect on the next chunk taken from
        // the serial side.
        target->Write(Frame(bytes), 1);
        break;
      case TFrameFault::Split:
        target->Write(Frame(bytes), 3);
        break;
      case TFrameFault::Merge: {
        std::vector<std::uint8_t> merged;
        // For 1024 bytes this makes ten 100-byte frames and one 24-byte frame, 1068 bytes in one
        // write.
        for (std::size_t at = 0; at < bytes.size(); at += kMergedFramePayload) {
          const auto frame =
              Frame(std::span(bytes).subspan(at, std::min(kMergedFramePayload, bytes.size() - at)));
          merged.insert(merged.end(), frame.begin(), frame.end());
        }
        target->Write(std::move(merged), 1);
        break;
      }
    }
  }
}

void TTCPFace::PublishCounters() {
  // Counts open connections per interface, indexed by the enum value, so the two interfaces must
  // map to slots 0 and 1.
  std::array<std::uint32_t, 2> open{};
  for (const auto& connection : FConnections) {
    ++open[static_cast<std::size_t>(connection->Interface())];
  }
  FOpen[0] = open[0];
  FOpen[1] = open[1];
  FConverter.SetCounters(open[0], open[1]);
}

void TTCPFace::SetRefuseConnections(bool aRefuse) {
  // Runs on FContext so the acceptors are only touched from the I/O side; the weak pointer skips
  // the work if the face was destroyed before it ran.
  asio::post(FContext, [this, aRefuse, alive = std::weak_ptr<bool>(FAlive)] {
    if (!alive.lock()) {
      return;
    }
    for (auto& port : FPorts) {
      if (aRefuse && port.Acceptor) {
        asio::error_code ignored;
        // Closing aborts the pending accept, whose handler then returns without re-arming; open
        // connections stay up.
        port.Acceptor->close(ignored);
        port.Acceptor.reset();
      } else if (!aRefuse && !port.Acceptor) {
        // Turning refusal off binds a new acceptor and starts a new accept loop.
        Listen(port);
      }
    }
  });
}

void TTCPFace::DropConnections() {
  asio::post(FContext, [this, alive = std::weak_ptr<bool>(FAlive)] {
    if (!alive.lock()) {
      return;
    }
    // Each close makes the connection's pending read fail, which runs Finish, removes it from
    // FConnections and republishes the counts.
    auto connections = FConnections;
    for (auto& connection : connections) {
      connection->Close();
    }
  });
}

}  // namespace vx8::sim
