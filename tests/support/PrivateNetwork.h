#pragma once
// Tests that serve on the system's fixed ports (1337..1339, 27492) run in a network namespace
// of their own: ctest runs every test as its own process, so parallel tests never collide and
// no packet can leave the machine. The namespace has only a loopback device, brought up.

#include <string>

namespace vx8::test {

// Moves the calling process into a new network namespace. Call it from main() before any
// thread starts. False (with the reason) when the system does not allow it (not root).
bool EnterPrivateNetwork(std::string& aReason);

// Whether this process runs in its own network namespace; tests that need it skip otherwise.
bool InPrivateNetwork();
const std::string& PrivateNetworkSkipReason();

}  // namespace vx8::test

// Skips the calling test when the process could not get a network of its own.
#define VX8_REQUIRE_PRIVATE_NETWORK()                          \
  do {                                                         \
    if (!::vx8::test::InPrivateNetwork()) {                    \
      GTEST_SKIP() << ::vx8::test::PrivateNetworkSkipReason(); \
    }                                                          \
  } while (false)
