// The exchange lock between threads and between real processes.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ExchangeUtilityUnit.h"
#include "Paths.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

std::filesystem::path Holder() {
  return test::TestBinDir() / "vx8test_lockholder";
}

// Every "B pid" line must be followed by the "E pid" line of the same process.
void ExpectNoInterleaving(const std::filesystem::path& aFile, std::size_t aRounds) {
  // Reads whitespace-separated pairs; openPid holds the process whose round is open, and is empty
  // when none is.
  std::ifstream file(aFile);
  std::string kind, pid, openPid;
  std::size_t pairs = 0;
  while (file >> kind >> pid) {
    if (kind == "B") {
      ASSERT_TRUE(openPid.empty()) << pid << " began inside " << openPid << "'s round";
      openPid = pid;
    } else {
      ASSERT_EQ(pid, openPid);
      openPid.clear();
      ++pairs;
    }
  }
  // Each completed B/E pair counts as one round.
  EXPECT_EQ(pairs, aRounds);
}

TEST(ExchangeLock, TwoProcessesNeverInterleave) {
  test::TScratchRoot root;
  const auto log = root.Path() / "rounds.txt";
  // Both processes log 40 rounds under the same key into one file, so a working lock yields 80
  // unbroken pairs.
  test::TChildProcess first(Holder(), {"UDP_10.0.0.5:1337", log.string(), "40"});
  test::TChildProcess second(Holder(), {"UDP_10.0.0.5:1337", log.string(), "40"});
  ASSERT_EQ(first.Wait(), 0);
  ASSERT_EQ(second.Wait(), 0);
  ExpectNoInterleaving(log, 80);
}

TEST(ExchangeLock, ThreadsOfOneProcessNeverInterleave) {
  test::TScratchRoot root;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      TExchangeLockGuard lock("USB_-12345");
      // inside counts the threads between taking and releasing the lock; a count of 2 or more
      // means the lock let two in at once, and yield widens the window for that to happen.
      if (++inside > 1) {
        overlapped = true;
      }
      std::this_thread::yield();
      --inside;
    }
  };
  std::thread a(worker), b(worker), c(worker);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(overlapped);
}

TEST(ExchangeLock, IsRecursiveForItsOwnerAndFreedByTheLastRelease) {
  test::TScratchRoot root;
  auto outer = LockExchange("UDP_host:1337");
  ASSERT_NE(outer, nullptr);
  auto inner = LockExchange("UDP_host:1337");  // would deadlock if not recursive
  ASSERT_NE(inner, nullptr);
  // Releasing the inner hold must leave the outer one in force.
  UnlockExchange(inner);

  // Still held: another thread must wait until the outer release.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    TExchangeLockGuard lock("UDP_host:1337");
    taken = true;
  });
  // 50 ms gives the other thread time to take the lock if it were free.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  UnlockExchange(outer);
  other.join();
  EXPECT_TRUE(taken);
  UnlockExchange(nullptr);  // nothing for a null handle
}

TEST(ExchangeLock, ALockWhoseHolderWasKilledIsTakenOver) {
  test::TScratchRoot root;
  test::TChildProcess holder(Holder(), {"UDP_192.168.0.20:1337", "hold"});
  ASSERT_TRUE(holder.WaitForOutput("locked"));

  // While the holder lives, we wait; once it is killed, we get the lock.
  auto attempt = std::async(std::launch::async, [] {
    TExchangeLockGuard lock("UDP_192.168.0.20:1337");
    return lock.Locked();
  });
  // Still waiting after 100 ms shows that the live holder blocks the attempt.
  EXPECT_EQ(attempt.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // SIGKILL gives the holder no chance to release, so the lock has to be taken back from a dead
  // holder.
  holder.Kill(SIGKILL);
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(attempt.get());
}

TEST(ExchangeLock, DifferentKeysDoNotWaitForEachOther) {
  test::TScratchRoot root;
  test::TChildProcess holder(Holder(), {"UDP_a:1337", "hold"});
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  auto attempt = std::async(std::launch::async, [] {
    // Neither a different network key nor a USB key waits on the key the child holds.
    TExchangeLockGuard udp("UDP_b:1337");
    TExchangeLockGuard usb("USB_17");
    return udp.Locked() && usb.Locked();
  });
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(attempt.get());
}

TEST(ExchangeLock, KeysCannotNameFilesOutsideTheLockFolder) {
  test::TScratchRoot root;
  // Keys with path separators, dot-dot parts, non-ASCII bytes or a space must still lock, each
  // with its own file directly in the lock folder.
  for (const char* key : {"UDP_../../etc/passwd:1337", "UDP_a/b:1", "UDP_\xD0\x9F:1", "UDP_ :1"}) {
    TExchangeLockGuard lock(key);
    EXPECT_TRUE(lock.Locked()) << key;
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), paths::LockDir()) << entry.path();
      ++files;
    }
  }
  // Four keys give four separate files, so no two keys were mapped to the same name.
  EXPECT_EQ(files, 4U);
  // Every permission bit must be set on the lock folder, which lets processes running as other
  // users create their lock files there.
  EXPECT_EQ(std::filesystem::status(paths::LockDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::all);
}

TEST(ExchangeLock, ALinkPlantedInPlaceOfALockFileIsNotFollowed) {
  test::TScratchRoot root;
  std::filesystem::create_directories(paths::LockDir());
  const auto target = root.Path() / "victim";
  std::ofstream(target) << "keep";
  // The lock file for key UDP_x:1 is EVL_UDP_x:1 in the lock folder; a symlink put there first
  // points at a file outside it.
  std::filesystem::create_symlink(target, paths::LockDir() / "EVL_UDP_x:1");
  TExchangeLockGuard lock("UDP_x:1");
  EXPECT_FALSE(lock.Locked());  // the exchange goes on without the lock
  std::ifstream file(target);
  std::string text;
  file >> text;
  // The target keeps its contents, so the lock code neither wrote through the link nor truncated
  // it.
  EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace vx8
