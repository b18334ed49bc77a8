#pragma once
// Virtual serial ports. The hidden side of a pair is held by the service; the public side is
// what user programs open, under the pair's port name, while the hidden side is open. On
// Linux the hidden side is a pseudo-terminal master and the public side its slave, published
// as a link in the port folder.
//
// Threads: one thread at a time uses a port or a hold (the worker that owns it); ports of
// different workers are independent. Notices of opens and closes of the public sides come
// from one watcher per process, which runs a thread of its own while any port is open.
// Nothing here blocks except Write, which waits for room (bounded).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vx8::platform {

class TVirtualPortHold;

class TVirtualPort {
 public:
  // Opens a pair's hidden side: takes the pair's lock file aLockPath (its folder must exist),
  // so a second open of the same pair fails while this one lives, in this process or any
  // other; makes the public side raw with 8 data bits, owned by the service and the group
  // "dialout" with mode 0660; and publishes it as the link aLinkPath (its folder is made
  // when missing, mode 0755; a stale link is replaced). Throws std::system_error, with EBUSY
  // when the pair is open already.
  static std::unique_ptr<TVirtualPort> Open(const std::filesystem::path& aLockPath,
                                            const std::filesystem::path& aLinkPath,
                                            bool aRingFollowsOpen);
  // Withdraws the link, closes the hidden side and releases the pair's lock.
  ~TVirtualPort();
  TVirtualPort(const TVirtualPort&) = delete;
  TVirtualPort& operator=(const TVirtualPort&) = delete;

  [[nodiscard]] const std::filesystem::path& LinkPath() const;
  // The device the link points at (/dev/pts/N).
  [[nodiscard]] const std::filesystem::path& DevicePath() const;

  // The hidden side's ring indicator: with aRingFollowsOpen, true exactly while some program
  // (the service's own hold included) has the public side open; always false otherwise.
  // Taking it also takes in the pending notices, and when a program other than the service
  // has closed the public side and nobody has it open any more, it makes the port clean for
  // the next program: exclusive mode off, raw 8-bit settings, both queues emptied.
  bool RingIndicator();

  // What the public side has written: the bytes read (0 when none are waiting), or nullopt
  // when nobody has the public side open or the read failed. Never waits.
  std::optional<std::size_t> Read(std::span<std::uint8_t> aBuffer);
  // Writes aData for the public side, waiting for room while it is full but giving up after
  // aStall without progress; returns how many bytes were written.
  std::size_t Write(std::span<const std::uint8_t> aData, std::chrono::milliseconds aStall);

  // Descriptors that become readable when something happens on this port: the notice
  // descriptor always (an open or close of the public side), and the hidden side itself while
  // the public side is open (bytes have arrived, or the last program has closed it). After a
  // wake-up, call RingIndicator and then ask again: a hidden side whose public side nobody
  // has open would report its hang-up at once, forever, so it is left out then.
  std::vector<int> WaitDescriptors();
  // The hidden side itself, to wait for room to write while the public side is open; -1 when
  // nobody has the public side open (its hang-up would be reported forever).
  int DataDescriptor();

  // The service's own exclusive hold on the public side: as an exclusive open of a serial
  // port, it fails (EBUSY) while some program has the public side open; while it lives,
  // programs without CAP_SYS_ADMIN cannot open the public side (they get EBUSY). Throws
  // std::system_error.
  std::unique_ptr<TVirtualPortHold> Hold();

  struct TImpl;

 private:
  explicit TVirtualPort(std::unique_ptr<TImpl> aImpl);
  std::unique_ptr<TImpl> FImpl;
};

class TVirtualPortHold {
 public:
  // Clears the exclusive mode and closes the public side; works after the port has closed.
  ~TVirtualPortHold();
  TVirtualPortHold(const TVirtualPortHold&) = delete;
  TVirtualPortHold& operator=(const TVirtualPortHold&) = delete;

  struct TImpl;
  explicit TVirtualPortHold(std::unique_ptr<TImpl> aImpl);

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace vx8::platform
