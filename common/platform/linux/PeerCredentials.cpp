#include "platform/PeerCredentials.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx8::platform {

std::optional<std::uint32_t> LocalUDPSocketOwner(std::uint16_t aPort) {
  // /proc/net/udp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...", the
  // addresses as hexadecimal "ADDRESS:PORT".
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    std::uint32_t uid = 0;
    // The eighth whitespace-separated field is the owner's uid. Rows that do not parse are
    // skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) {
      continue;
    }
    const auto colon = local.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const std::string address = local.substr(0, colon);
    // The port is hexadecimal, so "0100007F:1F90" means port 8080 on 127.0.0.1.
    const unsigned long port = std::stoul(local.substr(colon + 1), nullptr, 16);
    // 0100007F is 127.0.0.1 in the kernel's byte order; 00000000 is any address.
    if (port == aPort && (address == "0100007F" || address == "00000000")) {
      // The first matching row wins. Only the IPv4 table is read.
      return uid;
    }
  }
  return std::nullopt;
}

bool MayChangePairings(std::uint32_t aAccount) {
  if (aAccount == 0) {
    return true;
  }
  const group* administrators = ::getgrnam(PairingAdministratorsGroup);
  if (administrators == nullptr) {
    return false;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(aAccount, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // With too few slots, getgrouplist returns -1 and sets count to the number it needs, so a second
  // call with a vector of that size follows.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      return false;
    }
  }
  // Shrinks the vector to the groups actually returned.
  groups.resize(static_cast<std::size_t>(count));
  for (gid_t group : groups) {
    if (group == administrators->gr_gid) {
      return true;
    }
  }
  return false;
}

}  // namespace vx8::platform
