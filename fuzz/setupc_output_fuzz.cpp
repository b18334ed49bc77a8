// Outputs of the port tool and pair tables of any content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "COM0COMUnit.h"
#include "PairTableUnit.h"

// Every result is dropped, so only a crash, a hang or the two checks below fail the run; indexes
// 0, 1 and 10 probe the first listed entry, the second and a far one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view output(reinterpret_cast<const char*>(aData), aSize);
  (void)vx8::COM0COMInstalledIndex(output);
  for (int index : {0, 1, 10}) {
    (void)vx8::COM0COMListedPortName(output, index);
  }
  (void)vx8::COM0COMListedIndex(output, "COM1");
  (void)vx8::COM0COMRemoved(output);
  std::size_t total = 0;
  for (const auto& line : vx8::COM0COMOutputLines(output)) {
    total += line.size();
  }
  // The lines are pieces of the output, so together they can never be longer than the output
  // itself; a larger total aborts.
  if (total > output.size()) {
    std::abort();
  }
  const auto pairs = vx8::ParsePairTable(output);
  (void)vx8::FormatPairTable(pairs);
  return 0;
}
