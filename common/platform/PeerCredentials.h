#pragma once
// Who sent a datagram on the loopback address: the account that owns the sending socket, and
// whether that account may change the service's pairings (root, or a member of the group
// "vx8"). Safe from any thread.

#include <cstdint>
#include <optional>

namespace vx8::platform {

inline constexpr const char* PairingAdministratorsGroup = "vx8";

// The owner of the local IPv4 UDP socket bound to port aPort (on 127.0.0.1 or any address);
// nothing when no such socket is found (it has been closed meanwhile).
std::optional<std::uint32_t> LocalUDPSocketOwner(std::uint16_t aPort);

// Root, or an account whose groups include PairingAdministratorsGroup.
bool MayChangePairings(std::uint32_t aAccount);

}  // namespace vx8::platform
