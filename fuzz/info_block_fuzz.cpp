// Information blocks of any content: decoding, the descriptions, and packing again; a packed
// image decodes to the same record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ConfigText.h"
#include "VX8ConfigUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < vx8::VX8InfoBlockSize) {
    return 0;
  }
  std::array<std::uint8_t, vx8::VX8InfoBlockSize> block{};
  std::memcpy(block.data(), aData, block.size());
  vx8::TVX8Config config{};
  config.Parse(block);
  (void)vx8::ConfigText(config);

  std::array<std::uint8_t, vx8::VX8InfoBlockSize> image{};
  config.Pack(std::span(image).first<vx8::VX8ConfigImageSize>());
  std::memcpy(image.data() + 96, block.data() + 96, 32);  // the counters are the converter's
  vx8::TVX8Config again{};
  again.Parse(image);
  if (std::memcmp(&config, &again, sizeof config) != 0) {
    std::abort();
  }
  return 0;
}
