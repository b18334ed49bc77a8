#pragma once
// The JSON command protocol between the managers and the service: one JSON object per UDP
// datagram to 127.0.0.1:27492, one compact all-ASCII JSON object back.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "GUIDUnit.h"
#include "PairingListUnit.h"

namespace vx8 {

inline constexpr std::uint16_t VX8CommandPort = 27492;
inline constexpr std::size_t VX8CommandBufferSize = 8192;

inline constexpr const char* PairRemoveFailedNote = "Не удалось удалить виртуальный com-порт!";
inline constexpr const char* RebootNote =
    "Для корректной работы с поддерживаемыми com-портами следует перезагрузить компьютер.";

// A command's failure: its message goes into the error reply.
class TCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request in a datagram: a JSON object holding "command". Nothing (and no reply) for
// anything else: invalid JSON or UTF-8, trailing bytes, another JSON value, no "command".
std::optional<nlohmann::json> ParseCommandDatagram(std::span<const std::uint8_t> aDatagram);

// The text of a key; throws TCommandError("Value '<key>' not found") when it is missing or
// not a string.
std::string CommandText(const nlohmann::json& aRequest, const char* aKey);
// "guid" parsed (either letter case); throws TCommandError("'<text>' is not a valid GUID
// value") for a malformed one.
TGUID CommandGUID(const nlohmann::json& aRequest);
// "vcp", "vx8communicationtype", "vx8communicationaddress", "vx8interface", read in this
// order.
TPairingValues CommandValues(const nlohmann::json& aRequest);

// {"result":"success"} or {"result":"success","message":<notes>}, and
// {"result":"error","message":<text>}: compact, every character outside 32..127 escaped.
std::string SuccessReply(const std::string& aNotes);
std::string ErrorReply(const std::string& aText);
// Appends a note as the notes text carries it: CR LF, then the note.
void AppendNote(std::string& aNotes, const std::string& aNote);

}  // namespace vx8
