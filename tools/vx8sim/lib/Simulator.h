#pragma once
// The converter simulator: any number of converters, each on its own loopback address, served
// by one I/O thread. Tests run it in-process; tools/vx8sim runs it as a program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "HidBus.h"
#include "RequestLog.h"
#include "SimConverter.h"
#include "SimUSBDevice.h"

namespace asio {
class io_context;
}

namespace vx8::sim {

class TTCPFace;

struct TSimulatorOptions {
  std::uint16_t UDPPort = 1337;
  bool Broadcast = false;  // also answer the identification broadcast on 127.255.255.255
  std::optional<std::filesystem::path> LogFile;
  // Keep every request in memory as well, for Log() (in-process tests); a simulator that runs
  // as a program writes them to LogFile only, or it would grow for as long as it runs.
  bool KeepRequests = true;
  // Serve the simulated HID bus (the USB converters) on this Unix socket.
  std::optional<std::filesystem::path> HidBus;
  // Serve the TCP data ports 1338/1339; off, another program may serve them on the same
  // addresses (UDP only).
  bool TCP = true;
};

class TSimulator {
 public:
  explicit TSimulator(TSimulatorOptions aOptions = {});
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // Converters are added before Start.
  TSimConverter& AddConverter(TConverterSettings aSettings);
  // A converter attached by USB only: plugged into the simulated HID bus at once (the bus is
  // served once Start runs with a HidBus socket).
  TSimUSBDevice& AddUSBConverter(TConverterSettings aSettings, TUSBSettings aUSB = {});
  // Binds every face and starts serving; throws std::system_error when binding fails.
  void Start();
  void Stop();

  [[nodiscard]] TRequestLog& Log() { return FLog; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSimConverter>>& Converters() const {
    return FConverters;
  }
  // The TCP data ports of each converter, in the order the converters were added (while the
  // simulator runs).
  [[nodiscard]] std::vector<TTCPFace*> TCPFaces() const;
  [[nodiscard]] TSimHidBus& HidBus() { return FHidBus; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSimUSBDevice>>& USBDevices() const {
    return FUSBDevices;
  }

 private:
  struct Faces;
  TSimulatorOptions FOptions;
  TRequestLog FLog;
  std::vector<std::unique_ptr<TSimConverter>> FConverters;
  std::vector<std::unique_ptr<TSimUSBDevice>> FUSBDevices;
  TSimHidBus FHidBus;
  std::unique_ptr<asio::io_context> FContext;
  std::unique_ptr<Faces> FFaces;
  std::thread FThread;
};

}  // namespace vx8::sim
