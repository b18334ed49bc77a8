#pragma once
// The system-wide exchange lock that keeps two processes, or two threads, from interleaving
// their exchanges with one converter, and the IPv4 text check.
//
// Keys name the converter and the link: "UDP_<host>:<port>", "UDP_255.255.255.255:<port>"
// for the discovery broadcast, "USB_<path hash>". The lock is recursive for the thread that
// holds it, exclusive between threads and between processes, and has no time limit; a lock
// whose holder died is taken over by the next waiter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx8 {

struct TExchangeLockToken;
using TExchangeLockHandle = TExchangeLockToken*;

// Takes the lock for aKey, waiting as long as it takes. Returns nullptr when the lock object
// could not be created or opened: the caller's exchange then goes ahead without the lock.
TExchangeLockHandle LockExchange(std::string_view aKey);
// Releases the lock and frees the handle; nothing for nullptr.
void UnlockExchange(TExchangeLockHandle aHandle);

// Holds the exchange lock for one scope, released in every outcome.
class TExchangeLockGuard {
 public:
  explicit TExchangeLockGuard(std::string_view aKey) : FHandle(LockExchange(aKey)) {}
  ~TExchangeLockGuard() { UnlockExchange(FHandle); }
  TExchangeLockGuard(const TExchangeLockGuard&) = delete;
  TExchangeLockGuard& operator=(const TExchangeLockGuard&) = delete;
  [[nodiscard]] bool Locked() const { return FHandle != nullptr; }

 private:
  TExchangeLockHandle FHandle;
};

// True only for the canonical dotted-decimal form: four numbers 0..255 without leading
// zeros, separated by points.
bool IsIPv4Address(std::string_view aText);
// The address as a number (first number = top byte), for canonical texts only.
std::optional<std::uint32_t> IPv4FromText(std::string_view aText);

}  // namespace vx8
