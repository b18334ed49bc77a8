#pragma once
// The shared memory that carries one pairing's 100-byte status from the service (the only
// writer) to every manager (readers), with its lock.
//
// Linux: a POSIX shared-memory object "/VX8SharedMemory_<GUID text>", mode 0644, owned by the
// service's account: every account reads it, only the service writes. The lock is an flock on
// the object, which a reader can take without write access; the kernel drops a dead holder's
// lock. Writers never wait for a reader longer than one copy of 100 bytes.
//
// Threads: one object may be used by several threads of one process only one at a time (the
// lock is per open object, so it does not exclude threads that share it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace vx8::platform {

inline constexpr std::size_t StatusMemorySize = 100;

class StatusMemoryError : public std::system_error {
 public:
  enum class TStage { Create, Map };
  StatusMemoryError(TStage aStage, int aError, const std::string& aWhat)
      : std::system_error(aError, std::generic_category(), aWhat), FStage(aStage) {}
  [[nodiscard]] TStage Stage() const { return FStage; }

 private:
  TStage FStage;
};

class StatusMemory {
 public:
  // Creates the object, or reopens one that this account already owns (a manager may still
  // hold it, and sees the new writer's status). An object of that name owned by another
  // account is never trusted: it is removed and created anew. Throws StatusMemoryError.
  static std::unique_ptr<StatusMemory> CreateWriter(const std::string& aGUIDText);
  // Opens an existing object for reading. nullptr when there is none, or when it is owned by
  // neither root nor this account, or is too small.
  static std::unique_ptr<StatusMemory> OpenReader(const std::string& aGUIDText);
  // Removes the name (its pairing is gone); processes that hold it keep their mapping.
  static void Remove(const std::string& aGUIDText);

  ~StatusMemory();
  StatusMemory(const StatusMemory&) = delete;
  StatusMemory& operator=(const StatusMemory&) = delete;

  // The record. Writable only through a writer object.
  [[nodiscard]] std::span<std::uint8_t, StatusMemorySize> Writable();
  [[nodiscard]] std::span<const std::uint8_t, StatusMemorySize> Readable() const;

  // Writer: exclusive; reader: shared. TryLock never waits; Lock waits as long as it takes;
  // LockFor waits at most aMilliseconds.
  bool TryLock();
  void Lock();
  bool LockFor(int aMilliseconds);
  void Unlock();

 private:
  StatusMemory(int aDescriptor, void* aView, bool aWriter);
  int FDescriptor;
  void* FView;
  bool FWriter;
};

}  // namespace vx8::platform
