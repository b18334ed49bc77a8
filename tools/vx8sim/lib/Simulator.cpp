/*
 * Converters and USB devices are created before Start. Start builds one io_context, a UDP face for
 * each converter, a TCP face for each when enabled and the HID face when a socket is given, then
 * runs the context on one thread. Stop stops the context, joins the thread and destroys the faces
 * before the context they were built on.
 */
#include "Simulator.h"

#include <asio.hpp>

#include "HidFace.h"
#include "TCPFace.h"
#include "UDPFace.h"

namespace vx8::sim {

struct TSimulator::Faces {
  std::vector<std::unique_ptr<TUDPFace>> UDP;
  std::vector<std::unique_ptr<TTCPFace>> TCP;
  std::unique_ptr<THidFace> Hid;
};

TSimulator::TSimulator(TSimulatorOptions aOptions)
    : FOptions(std::move(aOptions)), FLog(FOptions.LogFile, FOptions.KeepRequests) {}

TSimulator::~TSimulator() {
  Stop();
}

TSimConverter& TSimulator::AddConverter(TConverterSettings aSettings) {
  FConverters.push_back(std::make_unique<TSimConverter>(std::move(aSettings)));
  return *FConverters.back();
}

TSimUSBDevice& TSimulator::AddUSBConverter(TConverterSettings aSettings, TUSBSettings aUSB) {
  FUSBDevices.push_back(std::make_unique<TSimUSBDevice>(std::move(aSettings), aUSB, FLog));
  // Each device sits behind a unique_ptr, so the reference the bus keeps stays valid as the vector
  // grows.
  FHidBus.Plug(*FUSBDevices.back());
  return *FUSBDevices.back();
}

void TSimulator::Start() {
  FContext = std::make_unique<asio::io_context>();
  FFaces = std::make_unique<Faces>();
  for (auto& converter : FConverters) {
    FFaces->UDP.push_back(std::make_unique<TUDPFace>(*FContext, *converter, FLog, FOptions.UDPPort,
                                                     FOptions.Broadcast));
    if (FOptions.TCP) {
      FFaces->TCP.push_back(std::make_unique<TTCPFace>(*FContext, *converter, FLog));
    }
  }
  if (FOptions.HidBus) {
    FFaces->Hid = std::make_unique<THidFace>(*FContext, FHidBus, *FOptions.HidBus);
  }
  // The thread starts only after every face has bound, so a binding error throws from Start before
  // anything runs.
  FThread = std::thread([this] { FContext->run(); });
}

void TSimulator::Stop() {
  // Without Start, or after an earlier Stop, there is no context and nothing to do; the destructor
  // relies on this.
  if (!FContext) {
    return;
  }
  FContext->stop();
  if (FThread.joinable()) {
    FThread.join();
  }
  // Faces go before the context, because their sockets were built on it.
  FFaces.reset();
  FContext.reset();
}

std::vector<TTCPFace*> TSimulator::TCPFaces() const {
  std::vector<TTCPFace*> faces;
  // Empty before Start and after Stop.
  if (FFaces) {
    for (const auto& face : FFaces->TCP) {
      faces.push_back(face.get());
    }
  }
  return faces;
}

}  // namespace vx8::sim
