#pragma once
// Helpers of the Linux backend: an owned descriptor, and the bounded write that the port
// endpoints share.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace vx8::platform::detail {

class TDescriptor {
 public:
  explicit TDescriptor(int aFd = -1) : FFd(aFd) {}
  ~TDescriptor() { Close(); }
  TDescriptor(TDescriptor&& aOther) noexcept : FFd(std::exchange(aOther.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& aOther) noexcept {
    if (this != &aOther) {
      Close();
      FFd = std::exchange(aOther.FFd, -1);
    }
    return *this;
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  [[nodiscard]] int Get() const { return FFd; }
  [[nodiscard]] bool Valid() const { return FFd >= 0; }
  void Close() {
    if (FFd >= 0) {
      ::close(FFd);
      FFd = -1;
    }
  }

 private:
  int FFd;
};

// Writes aData to the non-blocking aFd (with send() and MSG_NOSIGNAL when aSocket), waiting
// for room while it is full, but no longer than aStall without progress. Returns the bytes
// written; stops early when the peer is gone.
std::size_t WriteWithStallLimit(int aFd, std::span<const std::uint8_t> aData, bool aSocket,
                                std::chrono::milliseconds aStall);

}  // namespace vx8::platform::detail
