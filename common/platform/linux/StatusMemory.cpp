/*
 * Wraps a fixed-size POSIX shared-memory object, named from a GUID text, through which one writer
 * process publishes status bytes to readers. CreateWriter creates or replaces the object, sizes it
 * and maps it read-write. OpenReader maps an existing object read-only and returns null when it is
 * absent or fails the owner or size check. Access is coordinated with flock on the object's
 * descriptor: the writer takes an exclusive lock and readers take shared ones, so a reader holding
 * the lock sees no write in progress. The destructor unmaps and closes but never unlinks; Remove
 * does that.
 */
#include "platform/StatusMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vx8::platform {
namespace {

std::string ObjectName(const std::string& aGUIDText) {
  return "/VX8SharedMemory_" + aGUIDText;
}

// flock retried across signals.
int Flock(int aDescriptor, int aOperation) {
  int rc = 0;
  do {
    rc = ::flock(aDescriptor, aOperation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

StatusMemory::StatusMemory(int aDescriptor, void* aView, bool aWriter)
    : FDescriptor(aDescriptor), FView(aView), FWriter(aWriter) {}

StatusMemory::~StatusMemory() {
  ::munmap(FView, StatusMemorySize);
  ::close(FDescriptor);
}

std::unique_ptr<StatusMemory> StatusMemory::CreateWriter(const std::string& aGUIDText) {
  using TStage = StatusMemoryError::TStage;
  const std::string name = ObjectName(aGUIDText);
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw StatusMemoryError(TStage::Create, errno, "shm_open(" + name + ")");
  }
  struct stat info {};
  // An object owned by another user is unlinked and recreated with O_EXCL, so creation fails
  // instead of reusing an object that someone else placed under the name in between.
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    // Somebody else's object: never trust it.
    ::close(fd);
    ::shm_unlink(name.c_str());
    fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw StatusMemoryError(TStage::Create, errno, "shm_open(" + name + ", O_EXCL)");
    }
  }
  // fchmod restores the mode that the umask may have narrowed, so other users' readers can open it
  // read-only; ftruncate grows a freshly created object from size zero.
  if (::fchmod(fd, 0644) != 0 || ::ftruncate(fd, StatusMemorySize) != 0) {
    const int error = errno;
    ::close(fd);
    throw StatusMemoryError(TStage::Create, error, "ftruncate(" + name + ")");
  }
  void* view = ::mmap(nullptr, StatusMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    throw StatusMemoryError(TStage::Map, error, "mmap(" + name + ")");
  }
  return std::unique_ptr<StatusMemory>(new StatusMemory(fd, view, true));
}

std::unique_ptr<StatusMemory> StatusMemory::OpenReader(const std::string& aGUIDText) {
  const std::string name = ObjectName(aGUIDText);
  const int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info {};
  // Only objects owned by root or by this user and at least StatusMemorySize long are mapped,
  // since touching a mapping past the end of a shorter object faults.
  const bool trusted = ::fstat(fd, &info) == 0 &&
                       (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
                       static_cast<std::size_t>(info.st_size) >= StatusMemorySize;
  void* view =
      trusted ? ::mmap(nullptr, StatusMemorySize, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<StatusMemory>(new StatusMemory(fd, view, false));
}

void StatusMemory::Remove(const std::string& aGUIDText) {
  ::shm_unlink(ObjectName(aGUIDText).c_str());
}

std::span<std::uint8_t, StatusMemorySize> StatusMemory::Writable() {
  assert(FWriter);  // a reader's view is mapped read-only
  return std::span<std::uint8_t, StatusMemorySize>(static_cast<std::uint8_t*>(FView),
                                                   StatusMemorySize);
}

std::span<const std::uint8_t, StatusMemorySize> StatusMemory::Readable() const {
  return std::span<const std::uint8_t, StatusMemorySize>(static_cast<const std::uint8_t*>(FView),
                                                         StatusMemorySize);
}

bool StatusMemory::TryLock() {
  return Flock(FDescriptor, (FWriter ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void StatusMemory::Lock() {
  Flock(FDescriptor, FWriter ? LOCK_EX : LOCK_SH);
}

// Polls TryLock every 200 microseconds; for example, aMilliseconds 5 allows about 25 attempts
// before returning false.
bool StatusMemory::LockFor(int aMilliseconds) {
  // flock has no time-out: retry without blocking until the time is over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  while (!TryLock()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void StatusMemory::Unlock() {
  Flock(FDescriptor, LOCK_UN);
}

}  // namespace vx8::platform
