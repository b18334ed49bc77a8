#pragma once
// Where the service's messages go: a procedure taking the message text and its event type.
// The service host supplies one that writes to the system log; tests supply their own.

#include <cstdint>
#include <functional>
#include <string>

namespace vx8 {

inline constexpr std::uint32_t EventTypeError = 1;
inline constexpr std::uint32_t EventTypeWarning = 2;
inline constexpr std::uint32_t EventTypeInformation = 4;

using TLogProcedure = std::function<void(const std::string& aMessage, std::uint32_t aType)>;

}  // namespace vx8
