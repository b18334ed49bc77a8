// HID report descriptors of any content, and the simulated bus's messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HidReportDescriptor.h"
#include "HidSimProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::span bytes(aData, aSize);
  (void)vx8::FeatureReportByteLength(bytes);
  (void)vx8::hidsim::DecodeDeviceList(bytes);
  (void)vx8::hidsim::DecodeDeviceAttributes(bytes);
  (void)vx8::hidsim::DecodeGetFeatureLength(bytes);
  return 0;
}
