/*
 * Checks that FormatMessage fills each %s in order with values inserted unchanged, leaves other %
 * signs alone and keeps placeholders beyond the values.
 */
#include <gtest/gtest.h>

#include "MessageFormatUnit.h"

namespace vx8 {
namespace {

TEST(MessageFormat, FillsPlaceholdersInOrderAndInsertsValuesAsTheyStand) {
  EXPECT_EQ(FormatMessage("порт %s (ошибка %d)!", {"COM5", "13"}), "порт COM5 (ошибка 13)!");
  EXPECT_EQ(FormatMessage("%s and %s", {"%s", "x"}), "%s and x");
  EXPECT_EQ(FormatMessage("%s, 100%", {"a"}), "a, 100%");
  EXPECT_EQ(FormatMessage("%s %s", {"only"}), "only %s");
}

}  // namespace
}  // namespace vx8
