// Identification answers of any content, as they come over UDP and over USB, taken apart
// into name, tech number, version and title.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ExchangeFrameUnit.h"
#include "IDReadUtilityUnit.h"

namespace {

void TakeApart(const std::string& aText) {
  (void)vx8::IDName(aText);
  const auto tech = vx8::IDTechNumber(aText);
  if (!tech.empty() && tech.size() != 8) {
    std::abort();
  }
  (void)vx8::IDVersion(aText);
  (void)vx8::IDTitle(aText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::span bytes(aData, aSize);
  TakeApart(vx8::UDPIdentificationText(bytes));
  TakeApart(vx8::USBIdentificationText(bytes));
  TakeApart(std::string(reinterpret_cast<const char*>(aData), aSize));
  return 0;
}
