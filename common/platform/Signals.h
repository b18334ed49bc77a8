#pragma once
// Process signals: a clean stop on Ctrl-C or a termination request, and no death by SIGPIPE.

namespace vx8::platform {

// Blocks the termination signals (SIGINT, SIGTERM) in the calling thread and in every thread
// it starts afterwards; call it first thing in main.
void BlockTerminationSignals();
// Waits until a termination signal arrives; returns its number.
int WaitForTerminationSignal();
// Sends the process a termination signal, as a stop request from outside would.
void RaiseTermination();
// Writes to a closed socket or pipe then fail with EPIPE instead of ending the process.
void IgnoreBrokenPipes();

// While it lives, an interrupt (Ctrl-C, SIGINT) no longer ends the process: it only marks
// this object, which its owner polls with Caught() (a blocking call in progress is not cut
// short; poll it between short waits). The destructor puts back the handling it found.
// Create it in the main thread, with SIGINT not blocked there (see BlockTerminationSignals);
// only one may live at a time (a second one throws std::logic_error). Caught() may be called
// from any thread.
class TInterruptCatcher {
 public:
  TInterruptCatcher();  // throws std::system_error when the handler cannot be installed
  ~TInterruptCatcher();
  TInterruptCatcher(const TInterruptCatcher&) = delete;
  TInterruptCatcher& operator=(const TInterruptCatcher&) = delete;

  [[nodiscard]] bool Caught() const;
};

}  // namespace vx8::platform
