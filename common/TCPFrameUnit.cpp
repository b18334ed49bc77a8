/*
 * Builds frames with a 4-byte little-endian length header. The reassembler keeps one buffer with
 * two cursors: FStart, the next frame to hand out, and FChecked, the next header to validate. Feed
 * appends bytes and validates headers ahead of extraction. Next copies out complete payloads and
 * then compacts the buffer. Once broken, Feed refuses all input until Reset.
 */
#include "TCPFrameUnit.h"

#include "ByteOrder.h"

namespace vx8 {

std::array<std::uint8_t, TCPFrameHeaderSize> TCPFrameHeader(std::size_t aPayloadSize) {
  std::array<std::uint8_t, TCPFrameHeaderSize> header{};
  WriteLE32(header, 0, static_cast<std::uint32_t>(aPayloadSize));
  return header;
}

void AppendTCPFrame(std::vector<std::uint8_t>& aOut, std::span<const std::uint8_t> aPayload) {
  const auto header = TCPFrameHeader(aPayload.size());
  aOut.insert(aOut.end(), header.begin(), header.end());
  aOut.insert(aOut.end(), aPayload.begin(), aPayload.end());
}

bool TFrameReassembler::Feed(std::span<const std::uint8_t> aBytes) {
  if (FBroken) {
    return false;
  }
  // When every frame has been handed out, the buffer is cleared instead of growing.
  if (FStart > 0 && FStart == FBuffer.size()) {
    FBuffer.clear();
    FChecked = FStart = 0;
  }
  FBuffer.insert(FBuffer.end(), aBytes.begin(), aBytes.end());
  // Check every header as soon as it is complete, so a broken stream is found before its
  // bytes pile up.
  while (FChecked + TCPFrameHeaderSize <= FBuffer.size()) {
    // FChecked jumps over whole frames. With header 05 00 00 00 it advances by 9, even past the
    // bytes received so far, and the loop waits until that next header arrives.
    const std::uint32_t length = ReadLE32(FBuffer, FChecked);
    if (length > TCPMaxFrameFromConverter) {
      FBroken = true;
      return false;
    }
    FChecked += TCPFrameHeaderSize + length;
  }
  return true;
}

bool TFrameReassembler::Next(std::vector<std::uint8_t>& aPayload) {
  while (!FBroken && FBuffer.size() - FStart >= TCPFrameHeaderSize) {
    const std::uint32_t length = ReadLE32(FBuffer, FStart);
    // A payload that has not fully arrived stops extraction without consuming its header.
    if (FBuffer.size() - FStart - TCPFrameHeaderSize < length) {
      break;
    }
    const auto begin = FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart + TCPFrameHeaderSize);
    FStart += TCPFrameHeaderSize + length;
    // A zero-length frame is a keep-alive: it is consumed and the loop looks for the next frame.
    if (length == 0) {
      continue;
    }
    aPayload.assign(begin, begin + length);
    return true;
  }
  // Keep the unfinished frame at the front, so the buffer never grows beyond one frame.
  if (FStart > 0) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart));
    // FChecked is shifted along with the erase so that it still points at the same header.
    FChecked -= FStart;
    FStart = 0;
  }
  return false;
}

void TFrameReassembler::Reset() {
  FBuffer.clear();
  FChecked = FStart = 0;
  FBroken = false;
}

}  // namespace vx8
