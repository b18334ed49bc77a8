/*
 * Send counts the bytes and either writes them to the pseudo-terminal or, with no terminal, queues
 * them straight back as the echo. Queue caps the waiting bytes at QueueLimit and then calls the
 * OnReceived callback, and Take drains them from the front. BridgeToPty starts a reader thread
 * that queues whatever the terminal returns, and the destructor interrupts the terminal and then
 * joins that thread.
 */
#include "SerialSide.h"

#include <algorithm>
#include <system_error>

#include "platform/PseudoTerminal.h"

namespace vx8::sim {

TSerialSide::TSerialSide() = default;

TSerialSide::~TSerialSide() {
  if (FPty) {
    // The reader thread only leaves its loop when Read returns nothing or throws, so the terminal
    // is interrupted before the join.
    FPty->Interrupt();
  }
  if (FPtyReader.joinable()) {
    FPtyReader.join();
  }
}

void TSerialSide::Send(std::span<const std::uint8_t> aBytes) {
  // The pointer is fetched under the lock but the write runs outside it, so a slow terminal never
  // blocks Queue, Take or Pending.
  platform::TPseudoTerminal* pty = nullptr;
  {
    std::lock_guard lock(FMutex);
    FBytesSent += aBytes.size();
    pty = FPty.get();
  }
  if (pty == nullptr) {
    Queue(aBytes);  // the echo
    return;
  }
  try {
    pty->Write(aBytes);
  } catch (const std::system_error&) {
    // a line that fails loses the bytes, as a broken cable would
  }
}

void TSerialSide::Queue(std::span<const std::uint8_t> aBytes) {
  std::function<void()> callback;
  {
    std::lock_guard lock(FMutex);
    // Free room, clamped at zero; anything beyond it is dropped silently. With 2 bytes of room and
    // 5 bytes offered, 2 are kept.
    const std::size_t room = QueueLimit - std::min(QueueLimit, FToPC.size());
    const std::size_t taken = std::min(room, aBytes.size());
    FToPC.insert(FToPC.end(), aBytes.begin(), aBytes.begin() + static_cast<std::ptrdiff_t>(taken));
    // The callback is copied under the lock and called after it is released, so it may call Take
    // or Pending on this same non-recursive mutex. It runs for any non-empty input, even when
    // every byte was dropped.
    callback = FOnReceived;
  }
  if (callback && !aBytes.empty()) {
    callback();
  }
}

std::vector<std::uint8_t> TSerialSide::Take(std::size_t aMax) {
  std::lock_guard lock(FMutex);
  const std::size_t count = std::min(aMax, FToPC.size());
  std::vector<std::uint8_t> bytes(FToPC.begin(),
                                  FToPC.begin() + static_cast<std::ptrdiff_t>(count));
  FToPC.erase(FToPC.begin(), FToPC.begin() + static_cast<std::ptrdiff_t>(count));
  return bytes;
}

std::size_t TSerialSide::Pending() const {
  std::lock_guard lock(FMutex);
  return FToPC.size();
}

void TSerialSide::SetOnReceived(std::function<void()> aCallback) {
  std::lock_guard lock(FMutex);
  FOnReceived = std::move(aCallback);
}

std::string TSerialSide::BridgeToPty() {
  std::lock_guard lock(FMutex);
  if (FPty) {
    return FPty->SlavePath();
  }
  // Open throws before any thread exists, leaving FPty empty and the echo in place; a second call
  // returns the existing terminal's path.
  FPty = platform::TPseudoTerminal::Open();
  FPtyReader = std::thread([this, pty = FPty.get()] {
    try {
      // An empty read ends the loop and the thread.
      for (auto bytes = pty->Read(); !bytes.empty(); bytes = pty->Read()) {
        Queue(bytes);
      }
    } catch (const std::system_error&) {
      // the terminal is gone: the line stays silent
    }
  });
  return FPty->SlavePath();
}

std::uint64_t TSerialSide::BytesSent() const {
  std::lock_guard lock(FMutex);
  return FBytesSent;
}

}  // namespace vx8::sim
