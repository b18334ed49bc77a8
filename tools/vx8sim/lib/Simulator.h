#pragma once
// The converter simulator: any number of converters, each on its own loopback address, served
// by one I/O thread. Tests run it in-process; tools/vx8sim runs it as a program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "RequestLog.h"
#include "SimConverter.h"

namespace asio {
class io_context;
}

namespace vx8::sim {

struct TSimulatorOptions {
  std::uint16_t UDPPort = 1337;
  bool Broadcast = false;  // also answer the identification broadcast on 127.255.255.255
  std::optional<std::filesystem::path> LogFile;
};

class TSimulator {
 public:
  explicit TSimulator(TSimulatorOptions aOptions = {});
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // Converters are added before Start.
  TSimConverter& AddConverter(TConverterSettings aSettings);
  // Binds every face and starts serving; throws std::system_error when binding fails.
  void Start();
  void Stop();

  [[nodiscard]] TRequestLog& Log() { return FLog; }
  [[nodiscard]] const std::vector<std::unique_ptr<TSimConverter>>& Converters() const {
    return FConverters;
  }

 private:
  struct Faces;
  TSimulatorOptions FOptions;
  TRequestLog FLog;
  std::vector<std::unique_ptr<TSimConverter>> FConverters;
  std::unique_ptr<asio::io_context> FContext;
  std::unique_ptr<Faces> FFaces;
  std::thread FThread;
};

}  // namespace vx8::sim
