#pragma once
// One simulated converter: its memory spaces (the information block among them), its
// identification text and its fault switches. The faces (UDP, and later TCP and USB) serve
// it; every member is safe to call from any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "SerialSide.h"
#include "VX8ClassesUnit.h"
#include "VX8ConfigUnit.h"

namespace vx8::sim {

enum class TFault : std::uint8_t {
  None,
  Silent,  // never answer
  Short,   // answer with a datagram 4 bytes shorter than required
  Refuse,  // answer with a non-zero status
};

struct TConverterSettings {
  std::string Address = "127.0.0.2";    // the loopback address the converter answers on
  std::string TechNumber = "12345678";  // eight digits
  std::string DeviceName = "ВХ-8";      // UTF-8; sent in Windows-1251
  std::string Firmware = "r1.05";
  std::uint16_t ProductID = 0x1002;
};

// One answered request, as the simulator logs it.
struct TRequestRecord {
  std::string Face;  // "udp", "broadcast"
  std::string Converter;
  std::uint8_t Function = 0;
  std::uint32_t Address = 0;
  std::uint32_t Length = 0;
};

class TSimConverter {
 public:
  explicit TSimConverter(TConverterSettings aSettings);

  [[nodiscard]] const TConverterSettings& Settings() const { return FSettings; }

  // The identification text, in Windows-1251: name, "<tech number> <firmware>", and the
  // VID/PID/EAL tokens, as three 0-ended strings.
  [[nodiscard]] std::vector<std::uint8_t> IdentificationPayload() const;

  // Reads or writes memory space aMode (0 'R', 1 'F', 2 'I'); false when the space does not
  // exist or the range lies outside it (the converter refuses). Writes to 'I' reach only the
  // 96-byte configuration image; the counters that follow are the converter's own.
  bool ReadSpace(std::uint8_t aMode, std::uint32_t aAddress, std::span<std::uint8_t> aData);
  bool WriteSpace(std::uint8_t aMode, std::uint32_t aAddress, std::span<const std::uint8_t> aData);

  // The configuration as the information block now decodes.
  [[nodiscard]] TVX8Config Config();
  void SetCounters(std::uint32_t aRS232Count, std::uint32_t aRS485Count);

  // The serial side of one interface, shared by the faces that carry its data.
  [[nodiscard]] TSerialSide& Serial(TVX8Interface aInterface) {
    return FSerial[static_cast<std::size_t>(aInterface)];
  }

  void SetFault(TFault aFault) { FFault = aFault; }
  [[nodiscard]] TFault Fault() const { return FFault; }
  void SetDelay(std::chrono::milliseconds aDelay) { FDelayMs = aDelay.count(); }
  // aPercent of the UDP requests go wrong: half of them are never answered, half are answered
  // too late (after the client's time limit).
  void SetUnreliable(int aPercent) { FUnreliablePercent = aPercent; }
  [[nodiscard]] int Unreliable() const { return FUnreliablePercent; }
  [[nodiscard]] std::chrono::milliseconds Delay() const {
    return std::chrono::milliseconds(FDelayMs.load());
  }

 private:
  std::vector<std::uint8_t>* Space(std::uint8_t aMode);

  const TConverterSettings FSettings;
  std::mutex FMutex;
  std::vector<std::uint8_t> FRam;      // 'R'
  std::vector<std::uint8_t> FFlash;    // 'F'
  std::vector<std::uint8_t> FInfo;     // 'I', the 128-byte information block
  std::array<TSerialSide, 2> FSerial;  // RS-232, RS-485
  std::atomic<TFault> FFault{TFault::None};
  std::atomic<std::int64_t> FDelayMs{0};
  std::atomic<int> FUnreliablePercent{0};
};

}  // namespace vx8::sim
