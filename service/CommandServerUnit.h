#pragma once
// The command server: UDP on 127.0.0.1:27492, one request per datagram (at most 8192 bytes),
// one reply datagram back to the sender. Its listener thread hands every datagram, with the
// account that owns the sending socket, to a handler and sends what the handler returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace vx8 {

class TCommandServer {
 public:
  // The reply to a request, or nothing (no reply). aSender is the sending socket's owner,
  // when it could be found.
  using THandler = std::function<std::optional<std::string>(std::span<const std::uint8_t> aDatagram,
                                                            std::optional<std::uint32_t> aSender)>;

  // Binds at once; throws std::system_error when the port cannot be bound.
  TCommandServer(std::uint16_t aPort, THandler aHandler);
  // Stops listening; waits for a request being handled.
  ~TCommandServer();
  TCommandServer(const TCommandServer&) = delete;
  TCommandServer& operator=(const TCommandServer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::thread FListener;
};

}  // namespace vx8
