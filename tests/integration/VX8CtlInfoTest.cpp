// vx8ctl info against the simulator, both as real processes.

#include <gtest/gtest.h>

#include "PrivateNetwork.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

TEST(VX8CtlInfo, PrintsTheDecodedConfigurationOfTheSimulatedConverter) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  test::TScratchRoot root;
  test::TChildProcess simulator(test::BinDir() / "vx8sim", {"--eth", "127.0.0.7=87654321"});
  ASSERT_TRUE(simulator.WaitForOutput("ready")) << simulator.Output();

  const auto result = test::Run(test::BinDir() / "vx8ctl", {"info", "127.0.0.7"});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  for (const char* line : {"Штрихкод: 87654321\n", "IP-адрес: 127.0.0.7\n",
                           "RS-232: 9600, N, 1, Off, 10ms\n", "RS-485: 115200, E, 1, 10ms\n"}) {
    EXPECT_NE(result.Output.find(line), std::string::npos) << line << "\n" << result.Output;
  }
}

TEST(VX8CtlInfo, FailuresAndMisuseHaveTheirExitCodes) {
  VX8_REQUIRE_PRIVATE_NETWORK();
  test::TScratchRoot root;
  const auto silent = test::Run(test::BinDir() / "vx8ctl", {"info", "127.0.0.8"});
  EXPECT_EQ(silent.ExitCode, 1);
  EXPECT_NE(silent.Output.find("127.0.0.8"), std::string::npos) << silent.Output;
  EXPECT_EQ(test::Run(test::BinDir() / "vx8ctl", {"info"}).ExitCode, 2);
  EXPECT_EQ(test::Run(test::BinDir() / "vx8ctl", {"frobnicate"}).ExitCode, 2);
  EXPECT_EQ(test::Run(test::BinDir() / "vx8sim", {"--eth", "10.0.0.1"}).ExitCode != 0, true);
}

}  // namespace
}  // namespace vx8
