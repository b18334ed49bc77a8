/*
 * Turns request datagrams into JSON and JSON replies into text for the command server.
 * ParseCommandDatagram filters the datagram first. Handlers then read fields with CommandText,
 * CommandGUID and CommandValues, whose TCommandError messages are meant for ErrorReply, while the
 * notes gathered with AppendNote go to SuccessReply.
 */
#include "CommandProtocolUnit.h"

#include <algorithm>

namespace vx8 {
namespace {

// Keys in the order written (result first), as the managers have always seen them.
std::string Dump(const nlohmann::ordered_json& aObject) {
  // The arguments give compact output (-1), ensure_ascii escaping and the replace handler, which
  // puts U+FFFD in place of invalid UTF-8 instead of throwing, so building a reply does not throw
  // on bad text.
  return aObject.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<nlohmann::json> ParseCommandDatagram(std::span<const std::uint8_t> aDatagram) {
  // The parser would skip a byte-order mark and stop at a 0 byte; neither belongs to a request.
  const bool bom =
      aDatagram.size() >= 3 && aDatagram[0] == 0xEF && aDatagram[1] == 0xBB && aDatagram[2] == 0xBF;
  if (bom || std::find(aDatagram.begin(), aDatagram.end(), 0) != aDatagram.end()) {
    return std::nullopt;
  }
  // With exceptions off, invalid JSON, invalid UTF-8 or trailing bytes give a discarded value
  // instead of a throw.
  auto request = nlohmann::json::parse(aDatagram.begin(), aDatagram.end(), nullptr, false);
  // Only the key's presence is checked here; the type of "command" is not.
  if (request.is_discarded() || !request.is_object() || !request.contains("command")) {
    return std::nullopt;
  }
  return request;
}

std::string CommandText(const nlohmann::json& aRequest, const char* aKey) {
  const auto it = aRequest.find(aKey);
  if (it == aRequest.end() || !it->is_string()) {
    // A missing key and a value that is not a string give the same message.
    throw TCommandError(std::string("Value '") + aKey + "' not found");
  }
  return it->get<std::string>();
}

TGUID CommandGUID(const nlohmann::json& aRequest) {
  const std::string text = CommandText(aRequest, "guid");
  const auto guid = TGUID::FromText(text);
  if (!guid) {
    throw TCommandError("'" + text + "' is not a valid GUID value");
  }
  return *guid;
}

TPairingValues CommandValues(const nlohmann::json& aRequest) {
  TPairingValues values;
  values.VCP = CommandText(aRequest, "vcp");
  values.VX8CommunicationType = CommandText(aRequest, "vx8communicationtype");
  values.VX8CommunicationAddress = CommandText(aRequest, "vx8communicationaddress");
  values.VX8Interface = CommandText(aRequest, "vx8interface");
  return values;
}

std::string SuccessReply(const std::string& aNotes) {
  nlohmann::ordered_json reply = {{"result", "success"}};
  // With empty notes the reply has no "message" key.
  if (!aNotes.empty()) {
    reply["message"] = aNotes;
  }
  return Dump(reply);
}

std::string ErrorReply(const std::string& aText) {
  return Dump(nlohmann::ordered_json{{"result", "error"}, {"message", aText}});
}

void AppendNote(std::string& aNotes, const std::string& aNote) {
  // The CR LF comes before every note, the first one too: empty notes plus "x" give "\r\nx".
  aNotes += "\r\n" + aNote;
}

}  // namespace vx8
