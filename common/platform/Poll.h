#pragma once
// Waiting on several descriptors at once, and a wake-up event other threads can set: what a
// bridge worker blocks on instead of waking up on a timer.

#include <chrono>
#include <span>

namespace vx8::platform {

struct TPollItem {
  int Descriptor = -1;  // negative: ignored
  bool WantRead = false;
  bool WantWrite = false;
  // Results.
  bool Readable = false;
  bool Writable = false;
  bool HungUp = false;  // the peer has gone (or the descriptor failed)
};

// Waits until an item is ready or aTimeout has passed (a negative time-out waits as long as it
// takes); fills in the results and returns how many items are ready. Signals do not end the
// wait early. Any thread may call it.
int Poll(std::span<TPollItem> aItems, std::chrono::milliseconds aTimeout);

// An event that stays set until cleared; its descriptor is readable while it is set. Set may
// be called from any thread; Clear by the waiting thread.
class TWakeEvent {
 public:
  TWakeEvent();  // throws std::system_error when no event can be had
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  void Set();
  void Clear();
  [[nodiscard]] int Descriptor() const { return FDescriptor; }

 private:
  int FDescriptor;
};

}  // namespace vx8::platform
