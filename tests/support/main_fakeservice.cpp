// vx8test_fakeservice: stands in for the service program under the service supervisor. Runs
// until SIGTERM or SIGINT and reports its progress as the service does.
//
// Prints one line "fakeservice <pid> VX8_LOGCOM0COM=<value>" at start. The environment
// steers it:
//   VX8TEST_NO_READY=1        never reports ready (the service stays start pending)
//   VX8TEST_HOLD_STOP=<file>  after the stop has begun, ends only once <file> exists

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "VX8ServiceUtilityUnit.h"
#include "platform/Signals.h"

int main() {
  vx8::platform::BlockTerminationSignals();
  const char* logcom0com = std::getenv("VX8_LOGCOM0COM");
  std::cout << "fakeservice " << ::getpid()
            << " VX8_LOGCOM0COM=" << (logcom0com != nullptr ? logcom0com : "-") << std::endl;
  if (std::getenv("VX8TEST_NO_READY") == nullptr) {
    vx8::ReportVX8ServiceReady();
  }
  vx8::platform::WaitForTerminationSignal();
  vx8::ReportVX8ServiceStopping();
  if (const char* hold = std::getenv("VX8TEST_HOLD_STOP")) {
    while (!std::filesystem::exists(hold)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  vx8::ReportVX8ServiceStopped();
  return 0;
}
