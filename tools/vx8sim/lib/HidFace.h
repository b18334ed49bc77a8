#pragma once
// The simulated HID bus, served on a Unix stream socket (protocol: HidSimProtocol.h). Every
// connection is one client handle: a list, or one opened device. Runs on the simulator's I/O
// thread.

#include <asio.hpp>
#include <cstdint>
#include <filesystem>

#include "HidBus.h"

namespace vx8::sim {

class THidFace {
 public:
  // Binds at once, replacing a stale socket file; throws std::system_error when it cannot.
  THidFace(asio::io_context& aContext, TSimHidBus& aBus, std::filesystem::path aSocket);
  ~THidFace();
  THidFace(const THidFace&) = delete;
  THidFace& operator=(const THidFace&) = delete;

 private:
  class TSession;
  void Accept();

  TSimHidBus& FBus;
  std::filesystem::path FSocket;
  asio::local::stream_protocol::acceptor FAcceptor;
  std::uint64_t FNextConnection = 1;
};

}  // namespace vx8::sim
