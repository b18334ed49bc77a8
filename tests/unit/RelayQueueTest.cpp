#include "RelayQueueUnit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vx8 {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Counting(std::size_t aCount, std::uint8_t aFirst) {
  TBytes bytes(aCount);
  std::iota(bytes.begin(), bytes.end(), aFirst);
  return bytes;
}

// A side that takes all but the last byte every time: the queue never empties. The bytes
// taken must not pile up behind the waiting ones, and nothing may be lost or reordered.
TEST(RelayQueue, AQueueThatNeverEmptiesStaysBoundedAndInOrder) {
  constexpr std::size_t kKeep = 1024;
  TRelayQueue queue(kKeep);
  TBytes taken;
  std::uint8_t next = 0;
  std::size_t mostHeld = 0;
  for (int round = 0; round < 10000; ++round) {
    const TBytes chunk = Counting(100, next);
    next = static_cast<std::uint8_t>(next + 100);
    queue.Append(chunk);
    const auto waiting = queue.Waiting();
    taken.insert(taken.end(), waiting.begin(), waiting.end() - 1);
    queue.Consume(waiting.size() - 1);
    mostHeld = std::max(mostHeld, queue.Held());
    ASSERT_EQ(queue.Size(), 1U);
  }
  EXPECT_LE(mostHeld, kKeep + 100 + 1);
  EXPECT_EQ(taken, Counting(taken.size(), 0));
  EXPECT_EQ(queue.Waiting()[0], static_cast<std::uint8_t>(taken.size()));
}

TEST(RelayQueue, TakingEverythingEmptiesAndTakingTooMuchTakesWhatWaits) {
  TRelayQueue queue;
  queue.Append(Counting(10, 1));
  queue.Consume(4);
  EXPECT_EQ(TBytes(queue.Waiting().begin(), queue.Waiting().end()), Counting(6, 5));
  queue.Consume(100);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.Held(), 0U);
  queue.Append(Counting(3, 7));
  EXPECT_EQ(TBytes(queue.Waiting().begin(), queue.Waiting().end()), Counting(3, 7));
}

}  // namespace
}  // namespace vx8
