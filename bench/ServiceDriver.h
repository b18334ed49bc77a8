#pragma once
// Drives a running VX8Service as a manager does: command datagrams to 127.0.0.1:27492, the
// pairing list for the GUIDs, and each pairing's status from the status memory.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchProcess.h"
#include "VX8StatusUnit.h"
#include "platform/StatusMemory.h"

namespace vx8::bench {

// Starts VX8Service from the benchmark's own folder, with this process's environment plus
// aExtra, and waits until it answers commands; throws std::runtime_error with its log when it
// does not within aLimit.
std::unique_ptr<TProcess> StartService(const std::filesystem::path& aLog,
                                       const TProcess::TEnvironment& aExtra = {},
                                       std::chrono::milliseconds aLimit = std::chrono::seconds(60));
// Starts vx8sim from the same folder with aArgs and waits for its "ready"; throws
// std::runtime_error with its log when it does not come within aLimit.
std::unique_ptr<TProcess> StartSimulator(
    const std::vector<std::string>& aArgs, const std::filesystem::path& aLog,
    std::chrono::milliseconds aLimit = std::chrono::seconds(30));

// One command; its reply, or nothing when none came within aWait.
std::optional<nlohmann::json> SendCommand(const nlohmann::json& aRequest,
                                          std::chrono::milliseconds aWait);
// Waits until the service answers commands.
bool WaitForService(std::chrono::milliseconds aLimit);

struct TPairing {
  std::string VCP;
  std::string Communication;  // "Ethernet" or "USB"
  std::string Address;        // IPv4 address or tech number
  std::string Interface;      // "RS-232" or "RS-485"
};
// Adds a pairing; throws std::runtime_error with the service's message when it refuses.
void AddPairing(const TPairing& aPairing);
// Deletes the pairing of a port name; throws when there is none or the service refuses.
void DeletePairing(const std::string& aVCP);

// Reads the statuses of the pairings named (port names), as a manager does.
class TStatusBoard {
 public:
  explicit TStatusBoard(std::vector<std::string> aVCPs);
  // The status of every pairing that has one now (GUIDs are looked up again as they appear).
  std::map<std::string, TVX8Status> Read();
  // How many pairings are offered to users: information read, interface free, port published
  // and not held by the service.
  std::size_t Offered();
  // The port names of the pairings offered now.
  std::vector<std::string> OfferedVCPs();
  // What keeps the pairings that are not offered from it, for an error message.
  std::string NotOffered();

 private:
  std::vector<std::string> FVCPs;
  std::map<std::string, std::string> FGUIDs;                               // by port name
  std::map<std::string, std::unique_ptr<platform::StatusMemory>> FMemory;  // by port name
};

// How many of aVCPs are published as ports (their links exist).
std::size_t PublishedPorts(const std::vector<std::string>& aVCPs);

// Waits, checking every aStep, until aCondition holds; false after aLimit.
template <typename TCondition>
bool WaitUntil(TCondition aCondition, std::chrono::milliseconds aLimit,
               std::chrono::milliseconds aStep = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(aStep);
  }
  return true;
}

}  // namespace vx8::bench
