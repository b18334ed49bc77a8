/*
 * Keeps the bytes in one vector with a start offset: Consume moves the offset and erases the taken
 * front only now and then.
 */
#include "RelayQueueUnit.h"

#include <algorithm>

namespace vx8 {

void TRelayQueue::Append(std::span<const std::uint8_t> aBytes) {
  FBytes.insert(FBytes.end(), aBytes.begin(), aBytes.end());
}

void TRelayQueue::Consume(std::size_t aCount) {
  // The count is clamped to Size(), so consuming too much empties the queue.
  FStart += std::min(aCount, Size());
  if (FStart == FBytes.size()) {
    Clear();
  } else if (FStart >= FTakenKeptAtMost) {
    FBytes.erase(FBytes.begin(), FBytes.begin() + static_cast<std::ptrdiff_t>(FStart));
    FStart = 0;
  }
}

void TRelayQueue::Clear() {
  FBytes.clear();
  FStart = 0;
}

}  // namespace vx8
