// vx8ctl against USB converters of a vx8sim process, all three as real processes meeting on
// the simulated HID bus.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "TestSupport.h"

namespace vx8 {
namespace {

class USBCtl : public testing::Test {
 protected:
  // The variable is set before any child process starts, so the vx8sim and vx8ctl children inherit
  // this test's bus path. The destructor removes it again.
  USBCtl() { ::setenv("VX8_HID_SIM", Bus().c_str(), 1); }
  ~USBCtl() override { ::unsetenv("VX8_HID_SIM"); }
  // The bus socket lives inside this test's scratch root.
  [[nodiscard]] std::string Bus() const { return (FRoot.Path() / "hidbus").string(); }

  test::TScratchRoot FRoot;
};

TEST_F(USBCtl, ListsTheConvertersAndReadsOneByItsTechNumber) {
  test::TChildProcess simulator(
      test::BinDir() / "vx8sim",
      {"--hid-bus", Bus(), "--usb", "21000002", "--usb", "21000001,pid=0x0FFF,report=137", "--usb",
       "21000003,pid=0x0003,old"});
  // vx8ctl runs only after the simulator has printed "ready", meaning its bus is up.
  ASSERT_TRUE(simulator.WaitForOutput("ready")) << simulator.Output();

  const auto list = test::Run(test::BinDir() / "vx8ctl", {"usb"});
  EXPECT_EQ(list.ExitCode, 0) << list.Output;
  // The list is sorted by tech number, not by plug order. 21000001 comes first although it was
  // plugged second and got hidraw1.
  const auto first = list.Output.find("21000001  ВХ-8 (r1.05)  0FFF  sim:/hidraw1\n");
  const auto second = list.Output.find("21000002  ВХ-8 (r1.05)  1002  sim:/hidraw0\n");
  // Only the position of this entry is checked; its title is expected to be empty.
  const auto old = list.Output.find("21000003");  // no text of its own: an empty title
  EXPECT_NE(first, std::string::npos) << list.Output;
  EXPECT_LT(first, second) << list.Output;
  EXPECT_LT(second, old) << list.Output;

  const auto info = test::Run(test::BinDir() / "vx8ctl", {"info", "--usb", "21000001"});
  EXPECT_EQ(info.ExitCode, 0) << info.Output;
  EXPECT_NE(info.Output.find("Штрихкод: 21000001\n"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("RS-232: 9600, N, 1, Off, 10ms\n"), std::string::npos) << info.Output;

  const auto missing = test::Run(test::BinDir() / "vx8ctl", {"info", "--usb", "21999999"});
  // An unknown tech number exits with 1 and names that number in the output.
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Output.find("21999999"), std::string::npos) << missing.Output;
  // Giving both an address and --usb exits with 2.
  EXPECT_EQ(
      test::Run(test::BinDir() / "vx8ctl", {"info", "10.0.0.1", "--usb", "21000001"}).ExitCode, 2);
}

TEST_F(USBCtl, ConvertersWithoutTechNumberAreListedAndNoBusListsNone) {
  // No simulator runs yet, so there is no bus. The listing still succeeds and prints its not-found
  // message.
  const auto none = test::Run(test::BinDir() / "vx8ctl", {"usb"});
  EXPECT_EQ(none.ExitCode, 0);
  EXPECT_NE(none.Output.find("Преобразователи на USB не найдены"), std::string::npos)
      << none.Output;

  test::TChildProcess simulator(test::BinDir() / "vx8sim",
                                {"--hid-bus", Bus(), "--usb", "21000009,pid=0x0004,old"});
  ASSERT_TRUE(simulator.WaitForOutput("ready")) << simulator.Output();
  const auto list = test::Run(test::BinDir() / "vx8ctl", {"usb"});
  EXPECT_EQ(list.ExitCode, 0);
  // The listing line is matched by product ID and path alone, since this converter has no tech
  // number.
  EXPECT_NE(list.Output.find("0004  sim:/hidraw0"), std::string::npos) << list.Output;
  // vx8sim refuses --usb when no --hid-bus is given.
  EXPECT_NE(test::Run(test::BinDir() / "vx8sim", {"--usb", "21000001"}).ExitCode, 0);
}

}  // namespace
}  // namespace vx8
