// Datagrams of any content to the command protocol: a request or nothing, and every reply
// plain ASCII.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CommandProtocolUnit.h"

namespace {

void ExpectASCII(const std::string& aReply) {
  for (char c : aReply) {
    if (c < 32 || c > 126) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const auto request = vx8::ParseCommandDatagram(std::span(aData, aSize));
  if (!request) {
    return 0;
  }
  try {
    ExpectASCII(vx8::SuccessReply(vx8::CommandText(*request, "command")));
    const auto values = vx8::CommandValues(*request);
    ExpectASCII(vx8::SuccessReply(values.VCP + values.VX8CommunicationAddress));
    ExpectASCII(vx8::SuccessReply(vx8::CommandGUID(*request).ToText()));
  } catch (const vx8::TCommandError& error) {
    ExpectASCII(vx8::ErrorReply(error.what()));
  }
  return 0;
}
