// The TCP frame reassembler against a plain reference reading of the same stream, with the
// stream cut wherever the input says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ByteOrder.h"
#include "TCPFrameUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 1) {
    return 0;
  }
  const std::size_t cut = 1 + aData[0] % 64;  // the first byte chooses the piece size
  const std::span stream(aData + 1, aSize - 1);

  // Reference: frames one after another; stop at a broken or unfinished one.
  std::vector<std::vector<std::uint8_t>> expected;
  bool broken = false;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint32_t length = vx8::ReadLE32(stream, at);
    if (length > vx8::TCPMaxFrameFromConverter) {
      broken = true;
      break;
    }
    if (stream.size() - at - 4 < length) {
      break;
    }
    if (length > 0) {
      expected.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    }
    at += 4 + length;
  }

  vx8::TFrameReassembler reassembler;
  std::vector<std::vector<std::uint8_t>> got;
  std::vector<std::uint8_t> payload;
  for (std::size_t at = 0; at < stream.size(); at += cut) {
    if (!reassembler.Feed(stream.subspan(at, std::min(cut, stream.size() - at)))) {
      break;
    }
    while (reassembler.Next(payload)) {
      got.push_back(payload);
    }
  }
  if (reassembler.Broken() != broken || (!broken && got != expected)) {
    std::abort();
  }
  return 0;
}
