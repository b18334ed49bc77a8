/*
 * Speaks the service's UDP command protocol from tests and runs VX8Service as a child.
 * SendCommandDatagram sends one datagram from an ephemeral local port to 27492 on loopback and
 * takes at most one reply. Command builds on it with ASCII-escaped JSON. TServiceProcess blocks in
 * its constructor until the service answers and stops it with SIGTERM on destruction.
 */
#include "ServiceProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <asio.hpp>

namespace vx8::test {

std::optional<std::string> SendCommandDatagram(const std::string& aText,
                                               std::chrono::milliseconds aWait) {
  asio::io_context context;
  asio::ip::udp::socket socket(context, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  socket.send_to(asio::buffer(aText), {asio::ip::address_v4::loopback(), 27492});
  std::array<char, 9000> buffer{};
  std::optional<std::string> reply;
  socket.async_receive(asio::buffer(buffer), [&](const asio::error_code& error, std::size_t n) {
    if (!error) {
      reply = std::string(buffer.data(), n);
    }
  });
  // run_for returns once aWait has passed even if nothing arrived. The handler stores a reply only
  // on success, so nullopt means silence.
  context.run_for(aWait);
  return reply;
}

nlohmann::json Command(const nlohmann::json& aRequest) {
  // dump with ensure_ascii escapes non-ASCII characters, producing compact one-line JSON.
  const auto reply = SendCommandDatagram(aRequest.dump(-1, ' ', true));
  if (!reply) {
    return nullptr;
  }
  for (char c : *reply) {
    EXPECT_TRUE(c >= 32 && c < 127) << "not plain ASCII: " << *reply;
  }
  return nlohmann::json::parse(*reply);
}

nlohmann::json AddRequest(const std::string& aVCP, const std::string& aAddress) {
  return {{"command", "add"},
          {"vcp", aVCP},
          {"vx8communicationtype", "Ethernet"},
          {"vx8communicationaddress", aAddress},
          {"vx8interface", "RS-485"}};
}

TServiceProcess::TServiceProcess()
    : FProcess(
          std::make_unique<TChildProcess>(BinDir() / "VX8Service", std::vector<std::string>{})) {
  // Ready once it answers: a delete of a pairing nobody has is a harmless success.
  const bool ready = Eventually([] {
    return SendCommandDatagram(
               R"({"command":"delete","guid":"{00000000-0000-0000-0000-000000000000}"})",
               std::chrono::milliseconds(200))
        .has_value();
  });
  EXPECT_TRUE(ready) << FProcess->Output();
}

TServiceProcess::~TServiceProcess() {
  Stop();
}

int TServiceProcess::Stop() {
  FProcess->Kill(SIGTERM);
  return FProcess->Wait();
}

void TServiceProcess::Kill() {
  FProcess->Kill(SIGKILL);
  FProcess->Wait();
}

}  // namespace vx8::test
