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

std::unique_ptr<TFileLock> TFileLock::Acquire(const std::filesystem::path& aPath, TMode aMode,
                                              std::chrono::milliseconds aWait,
                                              unsigned aCreateMode) {
  const bool exclusive = aMode == TMode::Exclusive;
  const int flags =
      exclusive ? O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(aPath.c_str(), flags, static_cast<mode_t>(aCreateMode));
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open(" + aPath.string() + ")");
  }
  const auto deadline = std::chrono::steady_clock::now() + aWait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      return std::unique_ptr<TFileLock>(new TFileLock(fd));
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "flock(" + aPath.string() + ")");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace vx8::platform
