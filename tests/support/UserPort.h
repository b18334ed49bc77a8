#pragma once
// A user program's end of a local port: the published pty, or a client of the pipe socket.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace vx8::test {

class TUserPort {
 public:
  static std::unique_ptr<TUserPort> OpenDevice(const std::filesystem::path& aPath);
  static std::unique_ptr<TUserPort> ConnectPipe(const std::filesystem::path& aPath);
  ~TUserPort();
  TUserPort(const TUserPort&) = delete;
  TUserPort& operator=(const TUserPort&) = delete;

  // Writes aData while reading what comes back; true when aData.size() bytes came back equal.
  bool RoundTrip(const std::vector<std::uint8_t>& aData,
                 std::chrono::milliseconds aLimit = std::chrono::seconds(60));
  // Writes all of aData (waiting for room); false when the port fails.
  bool Write(const std::vector<std::uint8_t>& aData);
  // Reads until aCount bytes have come or aLimit has passed; what came.
  std::vector<std::uint8_t> Read(std::size_t aCount, std::chrono::milliseconds aLimit);

 private:
  explicit TUserPort(int aFd) : FFd(aFd) {}
  long WriteSome(const std::uint8_t* aData, std::size_t aSize);
  int FFd;
};

std::vector<std::uint8_t> RandomBytes(std::size_t aCount, unsigned aSeed);

}  // namespace vx8::test
