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

}  // namespace vx8::platform
