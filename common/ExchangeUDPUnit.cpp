/*
 * Carries a read or write of converter memory over UDP in frames of at most 1024 bytes.
 * UDPReadData and UDPWriteData check the mode letter and the length, take the exchange lock for
 * host and port, and make one client. They then hand SplitTransfer a lambda that runs one frame
 * per piece. Each frame builds its request and sends it through RunFrame, which makes up to three
 * attempts. A frame counts as done only when the answer is long enough and its byte 0 is 0.
 */
#include "ExchangeUDPUnit.h"

#include <algorithm>
#include <array>
#include <memory>

#include "ExchangeFrameUnit.h"
#include "ExchangeUtilityUnit.h"
#include "UDPClient.h"

namespace vx8 {
namespace {

std::unique_ptr<TUDPClient> UDPCreateClient(const std::string& aHost, std::uint16_t aPort) {
  return std::make_unique<TUDPClient>(aHost, aPort, UDPReceiveTimeout);
}

// Sends aRequest up to three times until an answer of at least aMinimum bytes arrives; a
// refusal of full length ends the frame at once. The answer's length, or 0 when none.
std::size_t RunFrame(TUDPClient& aClient, std::span<const std::uint8_t> aRequest,
                     std::size_t aMinimum, std::span<std::uint8_t> aAnswer) {
  // A failed send uses up an attempt without waiting for an answer; no answer within the client's
  // timeout, or one shorter than aMinimum, also leads to the next attempt.
  for (int attempt = 1; attempt <= UDPAttempts; ++attempt) {
    if (!aClient.Send(aRequest)) {
      continue;
    }
    const auto length = aClient.Receive(aAnswer);
    if (length && *length >= aMinimum) {
      return *length;
    }
  }
  return 0;
}

bool UDPReadFrame(TUDPClient& aClient, std::uint8_t aModeNumber, std::uint32_t aAddress,
                  std::span<std::uint8_t> aData) {
  const auto request =
      BuildUDPReadRequest(aAddress, static_cast<std::uint16_t>(aData.size()), aModeNumber);
  std::array<std::uint8_t, UDPReceiveBufferSize> answer{};
  // An answer carries a 4-byte head before the data, so a read of 100 bytes needs at least 104;
  // byte 0 is the status, and anything but 0 fails the frame even when the length suffices.
  if (RunFrame(aClient, request, aData.size() + 4, answer) == 0 || answer[0] != 0) {
    return false;
  }
  // aData is written only here, after success, so a failed frame leaves its piece of aData as it
  // was.
  std::copy_n(answer.begin() + 4, aData.size(), aData.begin());
  return true;
}

bool UDPWriteFrame(TUDPClient& aClient, std::uint8_t aModeNumber, std::uint32_t aAddress,
                   std::span<const std::uint8_t> aData) {
  const auto request = BuildUDPWriteRequest(aAddress, aModeNumber, aData);
  std::array<std::uint8_t, UDPReceiveBufferSize> answer{};
  // A write answer needs only the 4-byte head, with status 0.
  return RunFrame(aClient, request, 4, answer) != 0 && answer[0] == 0;
}

// Runs aFrame over the transfer in pieces of at most 1024 bytes, stopping at the first
// failure. Len = 0 runs no frame and fails.
template <typename TData, typename TFrame>
bool SplitTransfer(std::uint32_t aAddress, TData aData, TFrame aFrame) {
  const std::size_t length = aData.size();
  // Example: 2500 bytes at address A run full frames at A and A+1024; the loop then ends with 452
  // bytes left.
  for (std::size_t i = 0; i < length / UDPMaxFrameData; ++i) {
    const std::size_t offset = i * UDPMaxFrameData;
    if (!aFrame(static_cast<std::uint32_t>(aAddress + offset),
                aData.subspan(offset, UDPMaxFrameData))) {
      return false;
    }
  }
  const std::size_t rest = length % UDPMaxFrameData;
  if (rest == 0) {
    return length != 0;
  }
  // For 2500 bytes the rest of 452 goes as the last frame, at A+2048 from offset 2048.
  return aFrame(static_cast<std::uint32_t>(aAddress + length - rest),
                aData.subspan(length - rest, rest));
}

std::string LockKey(const std::string& aHost, std::uint16_t aPort) {
  return "UDP_" + aHost + ":" + std::to_string(aPort);
}

}  // namespace

bool UDPReadData(const std::string& aHost, std::uint16_t aPort, char aMode, std::uint32_t aAddress,
                 std::span<std::uint8_t> aData, std::uint16_t aLen) {
  const auto mode = UDPModeNumber(aMode);
  // These checks come before the lock and the client, so a bad mode or a short buffer costs no
  // traffic.
  if (!mode || aData.size() < aLen) {
    return false;
  }
  // The lock stays held and the client alive until the return, across every frame of the transfer.
  TExchangeLockGuard lock(LockKey(aHost, aPort));
  auto client = UDPCreateClient(aHost, aPort);
  // Only the first aLen bytes travel, even when aData is longer.
  return SplitTransfer(aAddress, aData.first(aLen),
                       [&](std::uint32_t address, std::span<std::uint8_t> data) {
                         return UDPReadFrame(*client, *mode, address, data);
                       });
}

bool UDPWriteData(const std::string& aHost, std::uint16_t aPort, char aMode, std::uint32_t aAddress,
                  std::span<const std::uint8_t> aData, std::uint16_t aLen) {
  const auto mode = UDPModeNumber(aMode);
  if (!mode || aData.size() < aLen) {
    return false;
  }
  TExchangeLockGuard lock(LockKey(aHost, aPort));
  auto client = UDPCreateClient(aHost, aPort);
  return SplitTransfer(aAddress, aData.first(aLen),
                       [&](std::uint32_t address, std::span<const std::uint8_t> data) {
                         return UDPWriteFrame(*client, *mode, address, data);
                       });
}

}  // namespace vx8
