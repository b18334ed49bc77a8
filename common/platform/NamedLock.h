#pragma once
// A lock shared by every process of the machine, named by a key. It is the cross-process half
// of the exchange lock; the exchange utility adds recursion for the owning thread and
// exclusion between threads of one process on top of it.
//
// Acquire blocks without a time limit until no other process holds the lock. When a holder
// dies, the system releases its lock and the next waiter gets it. Two acquisitions of the
// same key from one process do NOT exclude each other reliably: the caller must serialise
// threads itself. Safe to call from any thread.

#include <memory>
#include <string_view>

namespace vx8::platform {

class NamedLock {
 public:
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  ~NamedLock();  // releases the lock

  // nullptr when the lock object can neither be created nor opened.
  static std::unique_ptr<NamedLock> Acquire(std::string_view aKey);

 private:
  explicit NamedLock(int aDescriptor) : FDescriptor(aDescriptor) {}
  int FDescriptor;
};

}  // namespace vx8::platform
