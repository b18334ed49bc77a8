// main() of the integration tests: every test process gets a network of its own before any
// thread starts (ctest runs each test as its own process).

#include <gtest/gtest.h>

#include <string>

#include "PrivateNetwork.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    std::string reason;
    vx8::test::EnterPrivateNetwork(reason);
  }
  return RUN_ALL_TESTS();
}
