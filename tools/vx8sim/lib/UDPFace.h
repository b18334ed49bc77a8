#pragma once
// A converter's UDP port 1337: memory reads and writes, the identification request, and (when
// asked) the identification broadcast, heard on the loopback broadcast address and answered
// from the converter's own address.

#include <array>
#include <asio.hpp>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "RequestLog.h"
#include "SimConverter.h"

namespace vx8::sim {

inline constexpr const char* LoopbackBroadcast = "127.255.255.255";

class TUDPFace {
 public:
  // Binds at once; throws std::system_error when the address cannot be bound.
  TUDPFace(asio::io_context& aContext, TSimConverter& aConverter, TRequestLog& aLog,
           std::uint16_t aPort, bool aBroadcast);

  // The answer to one request datagram, before faults; empty when there is none.
  static std::vector<std::uint8_t> Answer(TSimConverter& aConverter,
                                          std::span<const std::uint8_t> aRequest);

 private:
  void Receive(asio::ip::udp::socket& aSocket, bool aFromBroadcast);
  void Handle(std::span<const std::uint8_t> aRequest, const asio::ip::udp::endpoint& aSender,
              bool aFromBroadcast);
  void Send(std::vector<std::uint8_t> aAnswer, const asio::ip::udp::endpoint& aSender);

  asio::io_context& FContext;
  TSimConverter& FConverter;
  TRequestLog& FLog;
  asio::ip::udp::socket FSocket;
  asio::ip::udp::socket FBroadcastSocket;
  std::array<std::uint8_t, 65536> FBuffer{};
  std::array<std::uint8_t, 65536> FBroadcastBuffer{};
  asio::ip::udp::endpoint FSender;
  asio::ip::udp::endpoint FBroadcastSender;
  std::minstd_rand FRandom{42};
};

}  // namespace vx8::sim
