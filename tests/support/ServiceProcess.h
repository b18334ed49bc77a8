#pragma once
// VX8Service as a child process of a test, and its command protocol spoken from the test.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace vx8::test {

// Polls aPredicate until it holds or aLimit has passed; whether it held.
template <typename TPredicate>
bool Eventually(TPredicate aPredicate,
                std::chrono::milliseconds aLimit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (!aPredicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Sends aText to the command port and waits up to aWait for a reply.
std::optional<std::string> SendCommandDatagram(
    const std::string& aText, std::chrono::milliseconds aWait = std::chrono::seconds(3));
// Sends a command; its reply parsed (null when none came). Fails the test when the reply is
// not plain ASCII.
nlohmann::json Command(const nlohmann::json& aRequest);
// An "add" of an Ethernet pairing on RS-485.
nlohmann::json AddRequest(const std::string& aVCP, const std::string& aAddress = "127.0.0.2");

// The service program running in the current root (VX8_ROOT) until the object goes.
class TServiceProcess {
 public:
  TServiceProcess();  // returns once the service answers commands (fails the test otherwise)
  ~TServiceProcess();
  TServiceProcess(const TServiceProcess&) = delete;
  TServiceProcess& operator=(const TServiceProcess&) = delete;

  TChildProcess& Process() { return *FProcess; }
  // SIGTERM and wait; the exit code.
  int Stop();
  void Kill();

 private:
  std::unique_ptr<TChildProcess> FProcess;
};

}  // namespace vx8::test
