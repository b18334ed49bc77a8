#pragma once
// A converter's TCP data ports: 1338 carries RS-232, 1339 RS-485. Both directions carry
// frames of a 4-byte little-endian length and the payload; an empty frame from the PC is a
// keep-alive. Payloads from the PC go to the interface's serial side; what the serial side
// hands back goes to the PC in frames of at most 1024 bytes. Every open connection counts in
// the information block's RS232Count / RS485Count.
//
// Fault switches: refuse connections, drop every open connection, split frames into pieces
// written apart, merge several frames into one write.

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "RequestLog.h"
#include "SimConverter.h"

namespace vx8::sim {

inline constexpr std::uint16_t RS232DataPort = 1338;
inline constexpr std::uint16_t RS485DataPort = 1339;

enum class TFrameFault : std::uint8_t {
  None,
  Split,  // every frame to the PC is written in three pieces, a moment apart
  Merge,  // frames to the PC are gathered for a moment and written together
};

class TTCPFace {
 public:
  // Listens at once on the converter's address; throws std::system_error when it cannot.
  TTCPFace(asio::io_context& aContext, TSimConverter& aConverter, TRequestLog& aLog);
  ~TTCPFace();
  TTCPFace(const TTCPFace&) = delete;
  TTCPFace& operator=(const TTCPFace&) = delete;

  // The switches; safe from any thread.
  void SetRefuseConnections(bool aRefuse);
  void SetFrameFault(TFrameFault aFault) { FFrameFault = aFault; }
  void DropConnections();

  [[nodiscard]] std::uint64_t KeepAlives(TVX8Interface aInterface) const {
    return FKeepAlives[static_cast<std::size_t>(aInterface)];
  }
  [[nodiscard]] std::uint32_t OpenConnections(TVX8Interface aInterface) const {
    return FOpen[static_cast<std::size_t>(aInterface)];
  }
  [[nodiscard]] std::uint64_t Accepted(TVX8Interface aInterface) const {
    return FAccepted[static_cast<std::size_t>(aInterface)];
  }

 private:
  class TConnection;
  struct TPort {
    TVX8Interface Interface;
    std::uint16_t Number;
    std::unique_ptr<asio::ip::tcp::acceptor> Acceptor;
  };

  void Listen(TPort& aPort);
  void Accept(TPort& aPort);
  void Closed(TConnection* aConnection);
  void ServeToPC(TVX8Interface aInterface);
  void PublishCounters();

  asio::io_context& FContext;
  TSimConverter& FConverter;
  TRequestLog& FLog;
  std::array<TPort, 2> FPorts;
  std::list<std::shared_ptr<TConnection>> FConnections;
  std::atomic<TFrameFault> FFrameFault{TFrameFault::None};
  std::array<std::atomic<std::uint64_t>, 2> FKeepAlives{};
  std::array<std::atomic<std::uint32_t>, 2> FOpen{};
  std::array<std::atomic<std::uint64_t>, 2> FAccepted{};
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace vx8::sim
