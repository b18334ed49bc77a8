#pragma once
// Reads and writes a converter's memory spaces over Ethernet: UDP datagrams to its port 1337.
// Every call is self-contained: it takes the exchange lock "UDP_<host>:<port>", makes its own
// client, runs one frame per 1024 bytes (three requests at most, 2000 ms each) and frees the
// client. On false the caller learns nothing more; Data is changed only by frames that
// succeeded.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace vx8 {

inline constexpr std::uint16_t VX8UDPPort = 1337;
inline constexpr std::chrono::milliseconds UDPReceiveTimeout{2000};
inline constexpr int UDPAttempts = 3;
inline constexpr std::size_t UDPReceiveBufferSize = 1032;

// Mode 'R', 'F' or 'I'; any other letter gives false at once (nothing sent, no lock).
// aData must hold at least aLen bytes. aLen = 0 gives false.
bool UDPReadData(const std::string& aHost, std::uint16_t aPort, char aMode, std::uint32_t aAddress,
                 std::span<std::uint8_t> aData, std::uint16_t aLen);
bool UDPWriteData(const std::string& aHost, std::uint16_t aPort, char aMode, std::uint32_t aAddress,
                  std::span<const std::uint8_t> aData, std::uint16_t aLen);

}  // namespace vx8
