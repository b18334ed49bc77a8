// The exchange lock key of a USB device path: both programs must compute the same one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExchangeUSBWindowsUnit.h"

namespace vx8 {
namespace {

TEST(UsbPathHash, RotatesAndXorsTheUTF16CodeUnits) {
  struct TCase {
    std::string Path;
    std::int32_t Hash;
  };
  const std::vector<TCase> cases{
      {"", 0},
      {"a", 97},
      {"ab", (97 << 5) ^ 98},
      {"sim:/hidraw0", -330231374},
      {"/dev/hidraw3", -1033609807},
      {R"(\\?\hid#vid_3412&pid_1002#6&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       1222031406},
      {"Ж", 0x0416},                  // one code unit, not two UTF-8 bytes
      {"\xF0\x9F\x98\x80", 1825184},  // U+1F600: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(USBPathHash(c.Path), c.Hash) << c.Path;
  }
  EXPECT_EQ(USBLockKey("sim:/hidraw0"), "USB_-330231374");
  EXPECT_EQ(USBLockKey(""), "USB_0");
}

TEST(UsbPathHash, BrokenUTF8CountsAsReplacementCharacters) {
  EXPECT_EQ(USBPathHash("\xC3"), 0xFFFD);
  EXPECT_EQ(USBPathHash("\xE0\x41"), static_cast<std::int32_t>((0xFFFDU << 5U) ^ 0x41U));
}

}  // namespace
}  // namespace vx8
