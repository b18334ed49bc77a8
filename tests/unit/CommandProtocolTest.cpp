// The command datagrams and replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandProtocolUnit.h"

namespace vx8 {
namespace {

// Passes the text's bytes unchanged, so embedded zero bytes reach the parser too.
std::optional<nlohmann::json> Parse(const std::string& aText) {
  return ParseCommandDatagram(
      std::span(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size()));
}

TEST(CommandProtocol, OnlyAJSONObjectWithACommandIsARequest) {
  EXPECT_TRUE(Parse(R"({"command":"add"})"));
  // Surrounding whitespace, extra keys and a command value in another case still parse; the key
  // itself must be lower-case, as the "Command" case below shows.
  EXPECT_TRUE(Parse(R"( {"command":"Add","x":1} )"));
  // Rejected: empty or unfinished text, non-objects, a wrongly cased key, trailing text, two
  // objects, odd leading or invalid bytes, and a trailing zero byte (the 17 characters of the
  // object plus one make 18).
  for (const std::string& bad : std::vector<std::string>{
           "", "{", "[]", "\"command\"", R"({"Command":"add"})", R"({"command":"add"} x)",
           R"({"command":"add"}{"command":"add"})", "\xEF\xBB\xBF{\"command\":\"add\"}",
           std::string("{\"command\":\"\xC3\x28\"}"), std::string("{\"command\":\"add\"}\0", 18)}) {
    EXPECT_FALSE(Parse(bad)) << testing::PrintToString(bad);
  }
}

TEST(CommandProtocol, ValuesAreReadInOrderAndMissingKeysNamed) {
  const auto request =
      *Parse(R"({"command":"add","vcp":"COM5","vx8communicationtype":"Ethernet",)"
             R"("vx8communicationaddress":"10.0.0.1","vx8interface":"RS-485","guid":"ignored"})");
  // The "guid" key is ignored here.
  const auto values = CommandValues(request);
  EXPECT_EQ(values.VCP, "COM5");
  EXPECT_EQ(values.VX8CommunicationType, "Ethernet");
  EXPECT_EQ(values.VX8CommunicationAddress, "10.0.0.1");
  EXPECT_EQ(values.VX8Interface, "RS-485");

  struct TCase {
    const char* Request;
    const char* Message;
  };
  // The error names the first missing key in order, and a value that is not a string counts as
  // missing.
  for (const auto& c :
       {TCase{R"({"command":"add"})", "Value 'vcp' not found"},
        TCase{R"({"command":"add","vcp":"A"})", "Value 'vx8communicationtype' not found"},
        TCase{R"({"command":"add","vcp":5})", "Value 'vcp' not found"}}) {
    try {
      CommandValues(*Parse(c.Request));
      ADD_FAILURE() << c.Request;
    } catch (const TCommandError& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

TEST(CommandProtocol, GUIDsParseInEitherCaseAndBadOnesAreNamed) {
  // Lower-case input comes back upper-case in braces.
  EXPECT_EQ(
      CommandGUID(*Parse(R"({"command":"delete","guid":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})"))
          .ToText(),
      "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
  try {
    CommandGUID(*Parse(R"({"command":"delete","guid":"x"})"));
    ADD_FAILURE();
  } catch (const TCommandError& error) {
    EXPECT_STREQ(error.what(), "'x' is not a valid GUID value");
  }
}

TEST(CommandProtocol, RepliesAreCompactASCII) {
  // No spaces anywhere, and the message key is left out when the notes are empty.
  EXPECT_EQ(SuccessReply(""), R"({"result":"success"})");
  std::string notes;
  AppendNote(notes, PairRemoveFailedNote);
  EXPECT_EQ(
      SuccessReply(notes),
      R"({"result":"success","message":"\r\n\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c )"
      R"(\u0443\u0434\u0430\u043b\u0438\u0442\u044c \u0432\u0438\u0440\u0442\u0443\u0430\u043b\u044c\u043d\u044b\u0439 com-\u043f\u043e\u0440\u0442!"})");
  EXPECT_EQ(ErrorReply("Value 'vcp' not found"),
            R"({"result":"error","message":"Value 'vcp' not found"})");
  // Control bytes and bytes above 127 never reach the reply raw: each character lies between 32
  // and 126.
  for (char c : ErrorReply("\x01\xD0\x9F\xFF")) {
    EXPECT_TRUE(c >= 32 && c < 127) << int(c);
  }
}

}  // namespace
}  // namespace vx8
