#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Paths.h"

namespace vx8::platform {
namespace {

// The key holds a host name a user typed: every character outside [A-Za-z0-9._:-] becomes
// %XX, so no key can name a file outside the lock folder.
std::string FileName(std::string_view aKey) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "EVL_";
  for (char c : aKey) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == ':' || c == '-';
    if (plain) {
      name.push_back(c);
    } else {
      name.push_back('%');
      name.push_back(kHex[byte >> 4U]);
      name.push_back(kHex[byte & 0xFU]);
    }
  }
  return name;
}

// The folder is shared by every account (sticky, like /tmp).
bool EnsureLockDir(const std::filesystem::path& aDir) {
  if (::mkdir(aDir.c_str(), 01777) == 0) {
    ::chmod(aDir.c_str(), 01777);  // mkdir is limited by the umask
    return true;
  }
  if (errno == ENOENT) {
    std::error_code error;
    std::filesystem::create_directories(aDir.parent_path(), error);
    if (::mkdir(aDir.c_str(), 01777) == 0) {
      ::chmod(aDir.c_str(), 01777);
      return true;
    }
  }
  return errno == EEXIST;
}

// Opens the lock file without following links. An existing file is opened without O_CREAT,
// because in a sticky folder the kernel refuses O_CREAT on another account's file
// (fs.protected_regular).
int OpenLockFile(const std::filesystem::path& aPath) {
  for (int round = 0; round < 8; ++round) {
    int fd = ::open(aPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
      return fd;
    }
    fd = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::fchmod(fd, 0666);  // every account may take the lock; the umask would stop that
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

NamedLock::~NamedLock() {
  ::flock(FDescriptor, LOCK_UN);
  ::close(FDescriptor);
}

std::unique_ptr<NamedLock> NamedLock::Acquire(std::string_view aKey) {
  const auto dir = paths::LockDir();
  if (!EnsureLockDir(dir)) {
    return nullptr;
  }
  const int fd = OpenLockFile(dir / FileName(aKey));
  if (fd < 0) {
    return nullptr;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedLock>(new NamedLock(fd));
}

}  // namespace vx8::platform
