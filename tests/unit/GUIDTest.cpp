/*
 * Checks that TGUID accepts only the braced 8-4-4-4-12 hex form in either letter case, writes it
 * back in upper case so that it reads back equal, and that NewGUID gives distinct version-4
 * values.
 */
#include <gtest/gtest.h>

#include <set>

#include "GUIDUnit.h"

namespace vx8 {
namespace {

TEST(GUID, ParsesTheBracedFormInAnyCaseAndWritesUpperCase) {
  const auto guid = TGUID::FromText("{0f8fad5b-d9cb-469f-a165-70867728950e}");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->ToText(), "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  EXPECT_EQ(guid->Bytes[0], 0x0F);
  EXPECT_EQ(guid->Bytes[15], 0x0E);
  EXPECT_EQ(TGUID::FromText(guid->ToText()), guid);
}

TEST(GUID, RefusesEveryOtherText) {
  for (const char* text :
       {"", "x", "0F8FAD5B-D9CB-469F-A165-70867728950E", "{0F8FAD5B-D9CB-469F-A165-70867728950}",
        "{0F8FAD5B-D9CB-469F-A165-70867728950EE}", "{0F8FAD5BD-9CB-469F-A165-70867728950E}",
        "{0F8FAD5B-D9CB-469F-A165-70867728950G}", "{0F8FAD5B-D9CB-469F-A165-70867728950E",
        "{../../etc/passwd-xxxx-xxxx-xxxxxxxxxxx}", "{0F8FAD5B D9CB 469F A165 70867728950E}"}) {
    EXPECT_FALSE(TGUID::FromText(text)) << text;
  }
}

TEST(GUID, NewGUIDsAreDistinctVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto text = TGUID::NewGUID().ToText();
    // Index 15 is the first digit of the third group (after the brace, eight digits, a hyphen,
    // four digits and a hyphen), where the version digit sits.
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_TRUE(seen.insert(text).second);
  }
}

}  // namespace
}  // namespace vx8
