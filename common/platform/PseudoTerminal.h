#pragma once
// A pseudo-terminal pair for manual use of a simulated serial line: a terminal program opens
// the slave side by its path; this object reads and writes the master side.
//
// The slave is raw (8 data bits, no echo, no line editing). The object keeps a descriptor of
// the slave open itself, so the master never reports a hang-up while nobody else has the
// slave open; bytes written then wait in the terminal's queue for the next reader.
//
// Threads: Read is for one thread at a time; Write and Interrupt may be called from any
// thread. Errors raise std::system_error with the failing call's error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vx8::platform {

class TPseudoTerminal {
 public:
  // Creates the pair. Raises std::system_error when the system has no pseudo-terminal left.
  static std::unique_ptr<TPseudoTerminal> Open();
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  // The slave's path, for example /dev/pts/5.
  [[nodiscard]] const std::string& SlavePath() const { return FSlavePath; }
  // Hands bytes to the slave's reader without blocking: what does not fit into the
  // terminal's queue is dropped. Returns how many bytes were taken.
  std::size_t Write(std::span<const std::uint8_t> aBytes);
  // Blocks until the slave's user has written bytes and returns them; returns nothing once
  // Interrupt has been called.
  std::vector<std::uint8_t> Read();
  // Ends the current and every later Read.
  void Interrupt();

 private:
  TPseudoTerminal(int aMaster, int aSlave, int aWakeup, std::string aSlavePath);
  int FMaster;
  int FSlave;
  int FWakeup;
  std::string FSlavePath;
};

}  // namespace vx8::platform
