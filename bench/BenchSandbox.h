#pragma once
// The place a benchmark runs in: a network namespace of its own (only loopback, brought up),
// a mount namespace of its own with a private /dev/shm (the status objects of the service
// stay inside), and a fresh VX8_ROOT folder on a private tmpfs, so nothing touches the
// machine's own network, /etc, /dev or shared memory, and nothing is left behind. Needs root.
//
// Create it first thing in main(), before any thread starts (unshare refuses a process with
// threads). The environment gets VX8_ROOT and VX8_EVENT_LOG; every child started afterwards
// inherits all of it.

#include <filesystem>

namespace vx8::bench {

class TSandbox {
 public:
  // Throws std::runtime_error with the reason when the process cannot get one.
  TSandbox();
  // Removes the root folder.
  ~TSandbox();
  TSandbox(const TSandbox&) = delete;
  TSandbox& operator=(const TSandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& Root() const { return FRoot; }

 private:
  std::filesystem::path FRoot;
};

}  // namespace vx8::bench
