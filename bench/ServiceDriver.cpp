/*
 * Starts VX8Service and vx8sim as child processes and talks to the service with one UDP datagram
 * per request and one per reply on the loopback address. CheckedCommand wraps SendCommand so that
 * AddPairing and DeletePairing throw when no reply comes or when the result is not "success".
 * TStatusBoard maps port names to pairing GUIDs through the pairing list, opens each pairing's
 * status memory once, and copies the status out under that memory's lock. Offered, OfferedVCPs and
 * NotOffered each take a fresh Read and judge it with the same IsOffered test. PublishedPorts
 * looks only for the links in the port folder.
 */
#include "ServiceDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "PairingListUnit.h"
#include "Paths.h"

namespace vx8::bench {
namespace {

constexpr std::uint16_t kCommandPort = 27492;
// Commands that must succeed wait up to 10 s for their reply; the readiness probe in
// WaitForService waits only 200 ms per try.
constexpr std::chrono::seconds kCommandWait{10};

nlohmann::json CheckedCommand(const nlohmann::json& aRequest) {
  const auto reply = SendCommand(aRequest, kCommandWait);
  if (!reply) {
    throw std::runtime_error("the service did not answer " + aRequest.dump());
  }
  // Any result other than "success" throws, with both the request and the whole reply in the
  // message.
  if ((*reply)["result"] != "success") {
    throw std::runtime_error("the service refused " + aRequest.dump() + ": " + reply->dump());
  }
  return *reply;
}

}  // namespace

std::unique_ptr<TProcess> StartService(const std::filesystem::path& aLog,
                                       const TProcess::TEnvironment& aExtra,
                                       std::chrono::milliseconds aLimit) {
  auto service = std::make_unique<TProcess>(paths::ExecutableDir() / "VX8Service",
                                            std::vector<std::string>{}, aLog, aExtra);
  if (!WaitForService(aLimit)) {
    throw std::runtime_error("VX8Service did not start: " + service->Log());
  }
  return service;
}

std::unique_ptr<TProcess> StartSimulator(const std::vector<std::string>& aArgs,
                                         const std::filesystem::path& aLog,
                                         std::chrono::milliseconds aLimit) {
  auto simulator = std::make_unique<TProcess>(paths::ExecutableDir() / "vx8sim", aArgs, aLog);
  if (!simulator->WaitForLog("ready", aLimit)) {
    throw std::runtime_error("vx8sim did not start: " + simulator->Log());
  }
  return simulator;
}

std::optional<nlohmann::json> SendCommand(const nlohmann::json& aRequest,
                                          std::chrono::milliseconds aWait) {
  // A new socket for each call, closed before returning. Connecting it means recv takes datagrams
  // from the service's address only. The result is nullopt when the socket cannot be made, the
  // send is short, poll times out, or the datagram is empty.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::nullopt;
  }
  sockaddr_in service{};
  service.sin_family = AF_INET;
  service.sin_port = htons(kCommandPort);
  service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Compact text with non-ASCII characters escaped, sent as a single datagram.
  const std::string text = aRequest.dump(-1, ' ', true);
  std::optional<nlohmann::json> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0 &&
      ::send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(aWait.count())) > 0) {
      // A reply datagram longer than 9000 bytes is cut to the buffer's size by recv.
      std::array<char, 9000> buffer{};
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        // The parser is asked not to throw, so a reply that is not JSON raises nothing here.
        reply = nlohmann::json::parse(std::string(buffer.data(), static_cast<std::size_t>(got)),
                                      nullptr, false);
      }
    }
  }
  ::close(fd);
  return reply;
}

bool WaitForService(std::chrono::milliseconds aLimit) {
  // A delete of a pairing nobody has is a harmless success.
  const nlohmann::json probe = {{"command", "delete"},
                                {"guid", "{00000000-0000-0000-0000-000000000000}"}};
  // Retries every 5 ms, each try waiting up to 200 ms. Any reply at all counts as ready.
  return WaitUntil([&] { return SendCommand(probe, std::chrono::milliseconds(200)).has_value(); },
                   aLimit, std::chrono::milliseconds(5));
}

void AddPairing(const TPairing& aPairing) {
  CheckedCommand({{"command", "add"},
                  {"vcp", aPairing.VCP},
                  {"vx8communicationtype", aPairing.Communication},
                  {"vx8communicationaddress", aPairing.Address},
                  {"vx8interface", aPairing.Interface}});
}

// Walks the pairing list, reading each entry until one has this port name, and deletes that entry
// by its list name as the GUID. Only the first match is deleted. Throws when none matches.
void DeletePairing(const std::string& aVCP) {
  for (const auto& name : PairingNames()) {
    if (ReadPairing(name).VCP == aVCP) {
      CheckedCommand({{"command", "delete"}, {"guid", name}});
      return;
    }
  }
  throw std::runtime_error("no pairing " + aVCP);
}

TStatusBoard::TStatusBoard(std::vector<std::string> aVCPs) : FVCPs(std::move(aVCPs)) {}

std::map<std::string, TVX8Status> TStatusBoard::Read() {
  // The name-to-GUID map is rebuilt from the whole pairing list while it holds fewer entries than
  // the port names asked for, so pairings added later are found on a later Read.
  if (FGUIDs.size() < FVCPs.size()) {
    for (const auto& name : PairingNames()) {
      FGUIDs[ReadPairing(name).VCP] = name;
    }
  }
  std::map<std::string, TVX8Status> statuses;
  for (const auto& vcp : FVCPs) {
    auto guid = FGUIDs.find(vcp);
    // A port name with no pairing yet has no status in the result.
    if (guid == FGUIDs.end()) {
      continue;
    }
    auto& memory = FMemory[vcp];
    // Opened once and kept for later reads. A failed open leaves it empty, so the open is tried
    // again on the next Read.
    if (!memory) {
      memory = platform::StatusMemory::OpenReader(guid->second);
    }
    // When the lock is not had, the pairing is left out of this read only. The status is a raw
    // copy of the first sizeof(TVX8Status) bytes of the memory.
    if (memory && memory->LockFor(10)) {
      TVX8Status status{};
      std::memcpy(&status, memory->Readable().data(), sizeof status);
      memory->Unlock();
      statuses.emplace(vcp, status);
    }
  }
  return statuses;
}

namespace {

bool IsOffered(const TVX8Status& aStatus) {
  return aStatus.InfoConnected != 0 && aStatus.VX8ConfigAllowed != 0 &&
         aStatus.VCPHandle == VX8InvalidHandle && aStatus.CNCHandle != VX8InvalidHandle;
}

}  // namespace

std::size_t TStatusBoard::Offered() {
  std::size_t offered = 0;
  for (const auto& [vcp, status] : Read()) {
    offered += IsOffered(status) ? 1U : 0U;
  }
  return offered;
}

std::vector<std::string> TStatusBoard::OfferedVCPs() {
  std::vector<std::string> offered;
  for (const auto& [vcp, status] : Read()) {
    if (IsOffered(status)) {
      offered.push_back(vcp);
    }
  }
  return offered;
}

// Each entry starts with a space, so the text can follow a colon in an error message. For example,
// A offered and B without status gives " B (no status)". Only the first eight pairings that are
// not offered are shown; a ninth adds " ..." and ends the list.
std::string TStatusBoard::NotOffered() {
  const auto statuses = Read();
  std::string text;
  std::size_t listed = 0;
  for (const auto& vcp : FVCPs) {
    const auto it = statuses.find(vcp);
    if (it != statuses.end() && IsOffered(it->second)) {
      continue;
    }
    if (++listed > 8) {
      text += " ...";
      break;
    }
    text += " " + vcp;
    if (it == statuses.end()) {
      text += " (no status)";
      continue;
    }
    const auto& status = it->second;
    text += " (info " + std::to_string(status.InfoConnected) + ", config allowed " +
            std::to_string(status.VX8ConfigAllowed) + ", hold " +
            (status.VCPHandle == VX8InvalidHandle ? "no" : "yes") + ", port " +
            (status.CNCHandle == VX8InvalidHandle ? "no" : "yes") + ")";
  }
  return text;
}

std::size_t PublishedPorts(const std::vector<std::string>& aVCPs) {
  std::size_t published = 0;
  for (const auto& vcp : aVCPs) {
    std::error_code error;
    // The error_code overload means a missing link or a failed check counts as not published
    // instead of throwing. Where the link leads is not looked at.
    published += std::filesystem::is_symlink(paths::PortDir() / vcp, error) ? 1U : 0U;
  }
  return published;
}

}  // namespace vx8::bench
