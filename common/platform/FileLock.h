#pragma once
// A lock on a file, shared by every process of the machine: many shared holders or one
// exclusive holder. The system drops the lock when its holder dies. Locks of one process on
// the same file through two objects exclude each other like those of two processes.
//
// Acquire waits (by retrying) at most the given time; any thread may call it, and a lock may
// be released from any thread.

#include <chrono>
#include <filesystem>
#include <memory>

namespace vx8::platform {

class TFileLock {
 public:
  enum class TMode { Shared, Exclusive };

  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  ~TFileLock();  // releases the lock and closes the file

  // Exclusive opens the file for writing, creating it with aCreateMode when it is missing;
  // Shared opens an existing file for reading only. Links are not followed. Returns nullptr
  // when another holder keeps the lock for all of aWait (zero: one attempt); throws
  // std::system_error when the file cannot be opened.
  static std::unique_ptr<TFileLock> Acquire(const std::filesystem::path& aPath, TMode aMode,
                                            std::chrono::milliseconds aWait,
                                            unsigned aCreateMode = 0644);
  // Takes a lock of either mode on an existing file opened for reading only, so a program
  // that may not write the file can still take its turn; otherwise as Acquire.
  static std::unique_ptr<TFileLock> AcquireExisting(const std::filesystem::path& aPath,
                                                    TMode aMode, std::chrono::milliseconds aWait);

 private:
  explicit TFileLock(int aDescriptor) : FDescriptor(aDescriptor) {}
  static std::unique_ptr<TFileLock> Lock(int aDescriptor, const std::filesystem::path& aPath,
                                         TMode aMode, std::chrono::milliseconds aWait);
  int FDescriptor;
};

}  // namespace vx8::platform
