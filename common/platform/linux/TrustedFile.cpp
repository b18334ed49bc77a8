/*
 * Reads and writes small files while guarding against substituted or foreign files.
 * ReadTrustedFile opens without following a final symlink. It returns nothing unless the file is
 * regular, owned by root or the caller, not world-writable and within the size limit.
 * WriteFileAtomically writes a uniquely named temporary in the target directory, syncs it, renames
 * it over the target and syncs the directory, so readers see either the old or the new contents.
 * EnsureDirectory creates missing parents recursively.
 */
#include "platform/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace vx8::platform {
namespace {

[[noreturn]] void Fail(const std::string& aWhat) {
  throw std::system_error(errno, std::generic_category(), aWhat);
}

// Closes a descriptor when leaving scope.
struct TDescriptor {
  int Value;
  explicit TDescriptor(int aValue) : Value(aValue) {}
  ~TDescriptor() {
    if (Value >= 0) {
      ::close(Value);
    }
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
};

void WriteAll(int aDescriptor, const std::string& aText, const std::string& aWhat) {
  std::size_t done = 0;
  while (done < aText.size()) {
    const ssize_t written = ::write(aDescriptor, aText.data() + done, aText.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      Fail("write(" + aWhat + ")");
    }
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

std::optional<std::string> ReadTrustedFile(const std::filesystem::path& aPath,
                                           std::size_t aMaxSize) {
  // O_NONBLOCK keeps open from hanging on a FIFO placed at the path; the S_ISREG check then
  // rejects it.
  TDescriptor fd(::open(aPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.Value < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.Value, &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & S_IWOTH) != 0 ||
      static_cast<std::size_t>(info.st_size) > aMaxSize) {
    return std::nullopt;
  }
  // Sized from fstat; if the file shrinks meanwhile, read returns zero, the loop ends and the text
  // is cut to what was read.
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.Value, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

void WriteFileAtomically(const std::filesystem::path& aDir, const std::string& aName,
                         const std::string& aText) {
  std::random_device random;
  // The leading dot hides the temporary, and the random number makes an O_EXCL clash with a
  // concurrent writer unlikely.
  const auto temporary = aDir / ("." + aName + "." + std::to_string(random()) + ".tmp");
  {
    TDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Value < 0) {
      Fail("open(" + temporary.string() + ")");
    }
    // Any failure after the temporary exists unlinks it before rethrowing.
    try {
      WriteAll(fd.Value, aText, temporary.string());
      if (::fchmod(fd.Value, 0644) != 0 || ::fsync(fd.Value) != 0) {
        Fail("fsync(" + temporary.string() + ")");
      }
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
  }
  const auto target = aDir / aName;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "rename(" + target.string() + ")");
  }
  // Syncing the directory makes the rename durable; a failure here throws even though the target
  // has already been replaced.
  TDescriptor dir(::open(aDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Value < 0 || ::fsync(dir.Value) != 0) {
    Fail("fsync(" + aDir.string() + ")");
  }
}

void EnsureDirectory(const std::filesystem::path& aDir, unsigned aMode) {
  std::error_code error;
  if (std::filesystem::is_directory(aDir, error)) {
    return;
  }
  // Parents are created with mode 0755 whatever aMode is; only the last directory gets aMode.
  if (!aDir.parent_path().empty() && aDir.parent_path() != aDir) {
    EnsureDirectory(aDir.parent_path(), 0755);
  }
  // EEXIST is accepted because another process may create the directory between the check and
  // mkdir.
  if (::mkdir(aDir.c_str(), static_cast<mode_t>(aMode)) == 0) {
    ::chmod(aDir.c_str(), static_cast<mode_t>(aMode));  // mkdir is limited by the umask
  } else if (errno != EEXIST) {
    Fail("mkdir(" + aDir.string() + ")");
  }
}

}  // namespace vx8::platform
