/*
 * Takes advisory flock locks, retrying a non-blocking flock until it is granted or the wait runs
 * out. An exclusive lock opens the file read-write and creates it if needed; a shared lock needs
 * an existing file, opened read-only. TFileLock owns the descriptor and unlocks and closes it when
 * destroyed.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace vx8::platform {

TFileLock::~TFileLock() {
  ::flock(FDescriptor, LOCK_UN);
  ::close(FDescriptor);
}

namespace {

// O_NOFOLLOW makes a symbolic link at aPath fail the open instead of being followed.
int OpenOrThrow(const std::filesystem::path& aPath, int aFlags, unsigned aCreateMode) {
  const int fd =
      ::open(aPath.c_str(), aFlags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(aCreateMode));
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open(" + aPath.string() + ")");
  }
  return fd;
}

}  // namespace

std::unique_ptr<TFileLock> TFileLock::Acquire(const std::filesystem::path& aPath, TMode aMode,
                                              std::chrono::milliseconds aWait,
                                              unsigned aCreateMode) {
  if (aMode == TMode::Shared) {
    return AcquireExisting(aPath, aMode, aWait);
  }
  return Lock(OpenOrThrow(aPath, O_RDWR | O_CREAT, aCreateMode), aPath, aMode, aWait);
}

std::unique_ptr<TFileLock> TFileLock::AcquireExisting(const std::filesystem::path& aPath,
                                                      TMode aMode,
                                                      std::chrono::milliseconds aWait) {
  return Lock(OpenOrThrow(aPath, O_RDONLY, 0), aPath, aMode, aWait);
}

std::unique_ptr<TFileLock> TFileLock::Lock(int aDescriptor, const std::filesystem::path& aPath,
                                           TMode aMode, std::chrono::milliseconds aWait) {
  const int operation = (aMode == TMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // A zero aWait tries only once: after one refused flock the deadline has passed, so nullptr
  // comes back.
  const auto deadline = std::chrono::steady_clock::now() + aWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(aDescriptor, operation) == 0) {
      return std::unique_ptr<TFileLock>(new TFileLock(aDescriptor));
    }
    const int error = errno;
    // Any failure other than contention throws, after closing the descriptor first.
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(aDescriptor);
      throw std::system_error(error, std::generic_category(), "flock(" + aPath.string() + ")");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(aDescriptor);
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    // Pauses double from 1 ms to a cap of 20 ms (1, 2, 4, 8, 16, 20, 20 ...), so even a short wait
    // still retries several times.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace vx8::platform
