/*
 * Sends a JSON request to the service as one UDP datagram and waits for the answer, polling the
 * socket and checking an optional cancel callback and deadline after each receive. The answer is
 * reduced to ASCII, parsed, and turned into its message on success or into a
 * TVX8ServiceDaemonError of kind Failed, Cancelled or NoAnswer. Socket setup and send failures are
 * reported with one shared message.
 */
#include "VX8ServiceDaemonClientUnit.h"

#include "MessageFormatUnit.h"

#include <array>
#include <span>
#include <system_error>

#include "UDPClient.h"

namespace vx8 {
namespace {

using TKind = TVX8ServiceDaemonError::TKind;

constexpr const char* kNotSentMessage = "Не удалось отправить запрос службе ВХ-8!";

// The answer as ASCII text: a byte above 127 has no ASCII meaning and reads as '?'.
std::string AsciiText(std::span<const std::uint8_t> aBytes) {
  std::string text;
  text.reserve(aBytes.size());
  for (const std::uint8_t byte : aBytes) {
    // Example: bytes 0x41 0xD0 give "A?".
    text.push_back(byte < 0x80 ? static_cast<char>(byte) : '?');
  }
  return text;
}

// The answer's message when it reports success; throws for anything else.
std::string AnswerMessage(const std::string& aAnswer) {
  // Parsing with exceptions off marks text that is not JSON as discarded instead of throwing.
  const auto answer = nlohmann::json::parse(aAnswer, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    throw TVX8ServiceDaemonError(TKind::Failed, BadAnswerMessage);
  }
  const auto result = answer.find("result");
  const auto message = answer.find("message");
  // result must be present and a string; message may be absent, but if present must be a string.
  if (result == answer.end() || !result->is_string() ||
      (message != answer.end() && !message->is_string())) {
    throw TVX8ServiceDaemonError(TKind::Failed, BadAnswerMessage);
  }
  // An absent message gives an empty text, both for success and in the failure message.
  const std::string daemonMessage = message == answer.end() ? "" : message->get<std::string>();
  // Any result other than exactly "success" is a failure, with the service's message put into the
  // format text.
  if (result->get<std::string>() != "success") {
    throw TVX8ServiceDaemonError(TKind::Failed,
                                 FormatMessage(RequestFailedFormat, {daemonMessage}));
  }
  return daemonMessage;
}

}  // namespace

std::string VX8ServiceDaemonRequestText(const nlohmann::ordered_json& aJSON) {
  try {
    return aJSON.dump(-1, ' ', true);
  } catch (const nlohmann::json::type_error&) {
    throw TVX8ServiceDaemonError(TKind::Failed, "Текст запроса не в кодировке UTF-8!");
  }
}

std::string SendJSONToVX8ServiceDaemon(const nlohmann::ordered_json& aJSON,
                                       const TVX8ServiceDaemonWait& aWait) {
  const std::string request = VX8ServiceDaemonRequestText(aJSON);
  // The deadline is fixed before the socket opens, so setup time counts against it; without a
  // limit the loop waits until an answer or a cancel.
  const auto deadline = aWait.TimeLimit
                            ? std::optional(std::chrono::steady_clock::now() + *aWait.TimeLimit)
                            : std::nullopt;
  std::string answer;
  {
    // The optional lets a failing constructor be mapped to a service error; scoping the client to
    // this block destroys it before the answer is parsed.
    std::optional<TUDPClient> client;
    try {
      client.emplace(VX8ServiceDaemonHost, VX8ServiceDaemonPort, VX8ServiceDaemonWaitStep);
    } catch (const std::system_error&) {
      throw TVX8ServiceDaemonError(TKind::Failed, kNotSentMessage);
    }
    if (!client->Send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})) {
      throw TVX8ServiceDaemonError(TKind::Failed, kNotSentMessage);
    }
    std::array<std::uint8_t, VX8ServiceDaemonAnswerSize> buffer{};
    for (;;) {
      // Only a non-empty datagram sets answer; a later empty or missing one never clears it.
      if (const auto length = client->Receive(buffer); length && *length > 0) {
        answer = AsciiText(std::span(buffer).first(*length));
      }
      // Cancellation is checked even after an answer arrived, so a cancel at that moment wins over
      // the answer.
      if (aWait.Cancelled && aWait.Cancelled()) {
        throw TVX8ServiceDaemonError(TKind::Cancelled, RequestCancelledMessage);
      }
      if (!answer.empty()) {
        break;
      }
      // The deadline is checked only after a receive, so the wait can overrun the limit by the
      // time one Receive takes.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        throw TVX8ServiceDaemonError(TKind::NoAnswer, NoAnswerMessage);
      }
    }
  }
  return AnswerMessage(answer);
}

}  // namespace vx8
