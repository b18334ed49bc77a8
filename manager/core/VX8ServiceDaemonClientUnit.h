#pragma once
// The managers' client of the service's command server: one JSON command per UDP datagram to
// 127.0.0.1:27492 and one answer back, waited for in steps of 100 ms so the wait can be
// cancelled (a progress window's button, Ctrl-C).
//
// Blocks the calling thread for the whole request: the desktop manager runs it on a worker
// thread of its own, vx8ctl in its main thread. Each call has its own socket, which takes
// answers from the service's address and port only, so calls on several threads never see
// each other's answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace vx8 {

inline constexpr const char* VX8ServiceDaemonHost = "127.0.0.1";
inline constexpr std::uint16_t VX8ServiceDaemonPort = 27492;
inline constexpr std::size_t VX8ServiceDaemonAnswerSize = 8192;
inline constexpr std::chrono::milliseconds VX8ServiceDaemonWaitStep{100};

inline constexpr const char* RequestCancelledMessage = "Запрос был прерван пользователем!";
inline constexpr const char* RequestFailedFormat =
    "В процессе выполнения запроса произошла ошибка: %s";
inline constexpr const char* BadAnswerMessage = "Служба ВХ-8 прислала ответ неизвестного вида!";
inline constexpr const char* NoAnswerMessage = "Служба ВХ-8 не ответила на запрос!";

// How long a request waits for its answer.
struct TVX8ServiceDaemonWait {
  // Asked after every step of the wait (at least every 100 ms); true ends the request as
  // cancelled, even when the answer came in the same step. Empty: never cancelled.
  std::function<bool()> Cancelled;
  // No limit (the desktop manager waits until the user cancels), or the time after which the
  // request ends without an answer.
  std::optional<std::chrono::milliseconds> TimeLimit;
};

// Why a request failed; what() is the message for the user.
class TVX8ServiceDaemonError : public std::runtime_error {
 public:
  enum class TKind {
    Cancelled,  // "Запрос был прерван пользователем!"
    NoAnswer,   // the time limit ran out
    Failed,     // an error answer, an answer that is not one, or the request not sent
  };
  TVX8ServiceDaemonError(TKind aKind, const std::string& aMessage)
      : std::runtime_error(aMessage), FKind(aKind) {}
  [[nodiscard]] TKind Kind() const { return FKind; }

 private:
  TKind FKind;
};

// The text that goes into the datagram: compact, every character below 32 or above 127
// written as an escape, so the text is plain ASCII. Keys keep the object's order. Throws
// TVX8ServiceDaemonError (Failed) when a text in it is not valid UTF-8.
std::string VX8ServiceDaemonRequestText(const nlohmann::ordered_json& aJSON);

// Sends aJSON to the service and waits for its answer. Returns the answer's "message" (its
// notes for a successful command; empty when there is none) when "result" is exactly
// "success". Throws TVX8ServiceDaemonError: Cancelled, NoAnswer, or Failed with "В процессе
// выполнения запроса произошла ошибка: <message>" for any other result, or with its own text
// for an answer that is not a JSON object holding the text "result". Empty datagrams are not
// answers; of a longer one, the first 8192 bytes are read.
std::string SendJSONToVX8ServiceDaemon(const nlohmann::ordered_json& aJSON,
                                       const TVX8ServiceDaemonWait& aWait);

}  // namespace vx8
