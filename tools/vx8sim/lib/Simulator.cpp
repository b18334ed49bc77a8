#include "Simulator.h"

#include <asio.hpp>

#include "UDPFace.h"

namespace vx8::sim {

struct TSimulator::Faces {
  std::vector<std::unique_ptr<TUDPFace>> UDP;
};

TSimulator::TSimulator(TSimulatorOptions aOptions)
    : FOptions(std::move(aOptions)), FLog(FOptions.LogFile) {}

TSimulator::~TSimulator() { Stop(); }

TSimConverter& TSimulator::AddConverter(TConverterSettings aSettings) {
  FConverters.push_back(std::make_unique<TSimConverter>(std::move(aSettings)));
  return *FConverters.back();
}

void TSimulator::Start() {
  FContext = std::make_unique<asio::io_context>();
  FFaces = std::make_unique<Faces>();
  for (auto& converter : FConverters) {
    FFaces->UDP.push_back(std::make_unique<TUDPFace>(*FContext, *converter, FLog,
                                                     FOptions.UDPPort, FOptions.Broadcast));
  }
  FThread = std::thread([this] { FContext->run(); });
}

void TSimulator::Stop() {
  if (!FContext) {
    return;
  }
  FContext->stop();
  if (FThread.joinable()) {
    FThread.join();
  }
  FFaces.reset();
  FContext.reset();
}

}  // namespace vx8::sim
