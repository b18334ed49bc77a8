// A pairing's status memory between the service's writer and the managers' readers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "TestSupport.h"
#include "VX8ItemUnit.h"
#include "VX8StatusWriterUnit.h"
#include "platform/StatusMemory.h"

namespace vx8 {
namespace {

// Every config byte is set to aValue, so each 32-bit config field reads that byte four times: 0x33
// gives 0x33333333. InfoConnected takes the value's low bit. CNCHandle 5 tells a published record
// apart from a cleared one, which holds VX8InvalidHandle.
TVX8Status Filled(std::uint8_t aValue) {
  TVX8Status status = ClearedVX8Status();
  std::memset(&status.VX8Config, aValue, sizeof status.VX8Config);
  status.InfoConnected = aValue & 1U;
  status.CNCHandle = 5;
  return status;
}

class StatusMemoryTest : public testing::Test {
 protected:
  // Each test uses a fresh GUID, and the object is removed afterwards so the next test starts
  // without one.
  void TearDown() override { TVX8StatusWriter::RemoveSharedMemory(FGUID); }

  // The item is built on the fixture's GUID, so it names the same status memory the writer
  // creates.
  TVX8Item NewItem() {
    return {FGUID, "COM7", TVX8Communication::USB, "12345678", TVX8Interface::RS485};
  }

  TGUID FGUID = TGUID::NewGUID();
  std::vector<std::string> FLog;
  // The procedure captures this, so each test's messages land in its own FLog.
  TLogProcedure FLogProcedure = [this](const std::string& aText, std::uint32_t) {
    FLog.push_back(aText);
  };
};

TEST_F(StatusMemoryTest, ReadersSeeWhatTheWriterPublishesAndClears) {
  auto before = NewItem();  // no memory yet: no view for the item's whole life
  TVX8StatusWriter writer(FGUID, "COM7", FLogProcedure);
  // The writer creates the memory for the GUID and reports no problem while doing so.
  ASSERT_TRUE(writer.HasMemory());
  EXPECT_TRUE(FLog.empty());

  auto item = NewItem();
  ASSERT_TRUE(item.UpdateVX8Status());
  // A newly created memory holds the cleared status before anything is published.
  EXPECT_EQ(item.PVX8Status().CNCHandle, VX8InvalidHandle);  // created cleared

  writer.UpdateStatus(Filled(0x33));
  ASSERT_TRUE(item.UpdateVX8Status());
  EXPECT_EQ(item.PVX8Status().VX8Config.RS232Speed, 0x33333333U);
  EXPECT_EQ(item.PVX8Status().CNCHandle, 5U);

  // The item built before the memory existed still reads nothing, even now that the memory is
  // there.
  EXPECT_FALSE(before.UpdateVX8Status());
  EXPECT_EQ(before.PVX8Status().CNCHandle, VX8InvalidHandle);

  // Clearing publishes the cleared status: config zeroed and handles set back to VX8InvalidHandle.
  writer.ClearStatus();
  ASSERT_TRUE(item.UpdateVX8Status());
  EXPECT_EQ(item.PVX8Status().VX8Config.RS232Speed, 0U);
  EXPECT_EQ(item.PVX8Status().VCPHandle, VX8InvalidHandle);
}

TEST_F(StatusMemoryTest, AReplacingWriterIsSeenByReadersThatKeptTheirView) {
  auto item = NewItem();
  {
    TVX8StatusWriter first(FGUID, "COM7", FLogProcedure);
    first.UpdateStatus(Filled(0x11));
  }
  auto kept = NewItem();
  // The item is created only after the first writer has gone, yet it finds that writer's last
  // record.
  ASSERT_TRUE(kept.UpdateVX8Status());  // the last status stays after the writer is gone
  EXPECT_EQ(kept.PVX8Status().VX8Config.IP, 0x11111111U);

  TVX8StatusWriter second(FGUID, "COM7", FLogProcedure);
  second.UpdateStatus(Filled(0x22));
  // The same item, not recreated, sees the second writer's record.
  ASSERT_TRUE(kept.UpdateVX8Status());
  EXPECT_EQ(kept.PVX8Status().VX8Config.IP, 0x22222222U);

  TVX8StatusWriter::RemoveSharedMemory(FGUID);
  // After removal, a newly created item finds no memory.
  EXPECT_FALSE(NewItem().UpdateVX8Status());
}

TEST_F(StatusMemoryTest, TheWriterSkipsAPublicationWhileAReaderHoldsTheLock) {
  TVX8StatusWriter writer(FGUID, "COM7", FLogProcedure);
  writer.UpdateStatus(Filled(0x01));
  auto reader = platform::StatusMemory::OpenReader(FGUID.ToText());
  ASSERT_TRUE(reader);
  // The reader now holds the lock. The writer's next publication is skipped instead of waiting for
  // it.
  ASSERT_TRUE(reader->TryLock());
  writer.UpdateStatus(Filled(0x02));  // must not wait
  // The first readable byte follows the published value, so it still shows the earlier
  // publication.
  EXPECT_EQ(reader->Readable()[0], 0x01);
  reader->Unlock();
  // Once the lock is released, the next publication lands.
  writer.UpdateStatus(Filled(0x03));
  EXPECT_EQ(reader->Readable()[0], 0x03);
}

TEST_F(StatusMemoryTest, AReaderKilledWhileHoldingTheLockBlocksNothing) {
  TVX8StatusWriter writer(FGUID, "COM7", FLogProcedure);
  // The helper process takes the lock and prints "locked" while it keeps holding it.
  test::TChildProcess holder(test::TestBinDir() / "vx8test_statusreader", {FGUID.ToText(), "hold"});
  ASSERT_TRUE(holder.WaitForOutput("locked"));
  auto item = NewItem();
  writer.UpdateStatus(Filled(0x99));    // skipped while the reader holds the lock
  ASSERT_TRUE(item.UpdateVX8Status());  // readers share the lock
  // The only publication since creation (0x99) was skipped, so the cleared Gate value is still
  // there.
  EXPECT_EQ(item.PVX8Status().VX8Config.Gate, 0U);
  // SIGKILL gives the helper no chance to unlock. Afterwards, the publication still has to land.
  holder.Kill(SIGKILL);
  holder.Wait();
  writer.UpdateStatus(Filled(0x44));
  ASSERT_TRUE(item.UpdateVX8Status());
  EXPECT_EQ(item.PVX8Status().VX8Config.Gate, 0x44444444U);
}

TEST_F(StatusMemoryTest, AReaderNeverSeesAHalfWrittenRecord) {
  TVX8StatusWriter writer(FGUID, "COM7", FLogProcedure);
  std::atomic<bool> stop{false};
  // The publisher rewrites the record as fast as it can, with a value that wraps at 256. The
  // readers then race against it.
  std::thread publisher([&] {
    for (std::uint8_t value = 0; !stop; ++value) {
      writer.UpdateStatus(Filled(value));
    }
  });
  // The helper's output is checked for the text " torn 0" and for the absence of "reads 0 ". This
  // requires both that no torn record was seen and that some reads happened.
  const auto result =
      test::Run(test::TestBinDir() / "vx8test_statusreader", {FGUID.ToText(), "hammer", "2"});
  stop = true;
  publisher.join();
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_NE(result.Output.find(" torn 0"), std::string::npos) << result.Output;
  EXPECT_EQ(result.Output.find("reads 0 "), std::string::npos) << result.Output;
}

TEST_F(StatusMemoryTest, AnObjectOfAnotherAccountIsNeverTrusted) {
  // Switching to another account with setuid and setgid needs root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to create an object as another account";
  }
  const std::string name = "/VX8SharedMemory_" + FGUID.ToText();
  const pid_t child = ::fork();
  // The child plants a 100-byte, world-readable object under the name the status memory uses,
  // owned by uid and gid 65534. It leaves through _exit so it never runs the parent's test
  // teardown.
  if (child == 0) {  // plant a readable object as "nobody"
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(1);
    }
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
    ::_exit(fd >= 0 && ::ftruncate(fd, 100) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The test goes on only if the child created the object.
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // A reader does not open an object owned by another account.
  EXPECT_EQ(platform::StatusMemory::OpenReader(FGUID.ToText()), nullptr);
  TVX8StatusWriter writer(FGUID, "COM7", FLogProcedure);  // replaces it with its own
  ASSERT_TRUE(writer.HasMemory());
  writer.UpdateStatus(Filled(0x55));
  auto item = NewItem();
  ASSERT_TRUE(item.UpdateVX8Status());
  EXPECT_EQ(item.PVX8Status().VX8Config.Mask, 0x55555555U);
}

}  // namespace
}  // namespace vx8
