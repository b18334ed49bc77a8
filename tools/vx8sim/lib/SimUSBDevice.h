#pragma once
// The USB function of a simulated converter: a HID device of vendor 0x3412 that takes request
// reports (SetFeature) and keeps the answer report for the PC to fetch (GetFeature).
//
// It answers memory reads and writes (with a payload length byte and a checksum when its
// product ID is 0x1000 or more), the identification 0x8F, the data-channel command 0x7A, the
// sends 0x03/0x04 (up to 128 bytes, into the converter's serial side) and the fetches
// 0x83/0x84 (what the serial side handed back). An old model answers 0x8F with status 0xFE
// and no text, and keeps its tech number at its product ID's fixed address.
//
// An answer that is not ready yet (a slow device) reads as status 0xFF. Every member is safe
// to call from any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "RequestLog.h"
#include "SimConverter.h"

namespace vx8::sim {

struct TUSBSettings {
  std::uint16_t ReportLength = 65;  // feature report length, report ID byte included
  bool OldModel = false;
  bool TechNumberUTF16 = false;  // an old model whose product ID allows both forms uses UTF-16
};

enum class TUSBFault : std::uint8_t {
  None,
  BadChecksum,  // the checksum byte of every answer is wrong (devices with checksum)
  Refuse,       // every request is answered with status 1
  StatusFE,     // commands are answered with status 0xFE (which counts as done)
  LongPayload,  // command answers name a payload longer than the report
};

inline constexpr std::uint8_t SimUSBStatusRefused = 0x01;
inline constexpr std::uint8_t SimUSBStatusBadRequest = 0x02;
inline constexpr std::uint8_t SimUSBStatusBusy = 0xFF;
inline constexpr std::size_t SimUSBMaxSend = 128;

class TSimUSBDevice {
 public:
  TSimUSBDevice(TConverterSettings aConverter, TUSBSettings aSettings, TRequestLog& aLog);

  [[nodiscard]] TSimConverter& Converter() { return *FConverter; }
  [[nodiscard]] const TUSBSettings& Settings() const { return FSettings; }
  [[nodiscard]] std::uint16_t ProductID() const { return FConverter->Settings().ProductID; }
  [[nodiscard]] bool CheckSum() const { return ProductID() >= 0x1000; }

  // A request report from the PC; byte 0 is the report ID. aConnection names the bus
  // connection it came by.
  void Request(std::span<const std::uint8_t> aReport, std::uint64_t aConnection);
  // The answer report, aLength bytes, byte 0 the report ID, fetched by bus connection
  // aConnection.
  std::vector<std::uint8_t> Answer(std::size_t aLength, std::uint64_t aConnection);

  void SetFault(TUSBFault aFault) { FFault = aFault; }
  // Answers become ready only this long after their request.
  void SetDelay(std::chrono::milliseconds aDelay) { FDelayMs = aDelay.count(); }
  // The device leaves the bus right after its aRequests-th next request (0: never).
  void VanishAfter(unsigned aRequests) { FVanishAfter = aRequests; }
  // True once, when the device has just asked to leave the bus.
  bool TakeVanish();

  [[nodiscard]] bool ChannelOpen(TVX8Interface aInterface) const;
  // Answers fetched by another connection than the one whose request they answer: exchanges
  // of two programs (or threads) interleaved, and one of them read the other's answer.
  [[nodiscard]] std::size_t Interleavings() const;
  [[nodiscard]] std::size_t Requests() const;
  // The last request reports as they arrived (at most ReportHistory of them), oldest first.
  static constexpr std::size_t ReportHistory = 256;
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> RequestReports() const;

 private:
  using TReport = std::array<std::uint8_t, 256>;
  void Handle(std::span<const std::uint8_t> aReport, TReport& aAnswer);
  void AnswerRead(std::uint8_t aMode, std::uint32_t aAddress, std::uint8_t aLen, TReport& aAnswer);
  void AnswerWrite(std::uint8_t aMode, std::uint32_t aAddress, std::span<const std::uint8_t> aData,
                   TReport& aAnswer);
  void AnswerCommand(std::uint8_t aCommand, std::span<const std::uint8_t> aData, TReport& aAnswer);
  bool ReadTechNumberPlace(std::uint32_t aAddress, std::span<std::uint8_t> aData) const;
  void Seal(TReport& aAnswer, std::size_t aPayload) const;
  [[nodiscard]] std::size_t AnswerRoom(std::size_t aOverhead) const;

  std::unique_ptr<TSimConverter> FConverter;
  const TUSBSettings FSettings;
  TRequestLog& FLog;
  mutable std::mutex FMutex;
  TReport FAnswer{};
  std::chrono::steady_clock::time_point FReadyAt{};
  std::array<bool, 2> FChannelOpen{};
  std::uint64_t FAnswerOwner = 0;  // the connection of the last request; 0: none yet
  std::size_t FInterleavings = 0;
  std::size_t FRequests = 0;
  std::deque<std::vector<std::uint8_t>> FReports;
  std::atomic<TUSBFault> FFault{TUSBFault::None};
  std::atomic<std::int64_t> FDelayMs{0};
  std::atomic<unsigned> FVanishAfter{0};
  std::atomic<bool> FVanish{false};
};

}  // namespace vx8::sim
