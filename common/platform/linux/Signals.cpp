/*
 * Two ways to handle termination requests. One blocks SIGINT and SIGTERM and waits for them
 * synchronously with sigwait. The other is a scoped catcher whose handler only sets a lock-free
 * flag that the owner polls. The catcher's state lives in file-level atomics, so only one catcher
 * can exist per process; its constructor saves the previous SIGINT action and its destructor
 * restores it.
 */
#include "platform/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vx8::platform {
namespace {

// The one interrupt catcher's state; the handler touches only the lock-free flag.
std::atomic<bool> gInterruptCaught{false};
// Claimed with exchange in the constructor, so a second live catcher throws instead of overwriting
// the saved previous action.
std::atomic<bool> gInterruptCatcherLives{false};
struct sigaction gPreviousInterruptAction {};

static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void InterruptHandler(int /*aSignal*/) {
  gInterruptCaught.store(true, std::memory_order_relaxed);
}

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  // Threads created after this call inherit the mask, so calling it before spawning threads keeps
  // the signals pending for WaitForTerminationSignal.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForTerminationSignal() {
  const sigset_t signals = TerminationSignals();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

void RaiseTermination() { ::kill(::getpid(), SIGTERM); }

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

TInterruptCatcher::TInterruptCatcher() {
  if (gInterruptCatcherLives.exchange(true)) {
    throw std::logic_error("TInterruptCatcher: only one may live at a time");
  }
  gInterruptCaught.store(false);
  struct sigaction action {};
  action.sa_handler = InterruptHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &gPreviousInterruptAction) != 0) {
    const int error = errno;
    gInterruptCatcherLives.store(false);
    throw std::system_error(error, std::generic_category(), "sigaction(SIGINT)");
  }
}

TInterruptCatcher::~TInterruptCatcher() {
  ::sigaction(SIGINT, &gPreviousInterruptAction, nullptr);
  gInterruptCatcherLives.store(false);
}

bool TInterruptCatcher::Caught() const { return gInterruptCaught.load(); }

}  // namespace vx8::platform
