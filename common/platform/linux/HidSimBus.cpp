// The HID facility on the simulated HID bus: one Unix stream connection per open device (and
// one per list), speaking HidSimProtocol.h.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "HidSimProtocol.h"
#include "platform/linux/HidBackends.h"

namespace vx8::platform::detail {
namespace {

using hidsim::THidSimRequest;
using hidsim::THidSimStatus;

// Used as both the send and the receive timeout. A stalled bus makes send or recv fail with
// EAGAIN, which SendAll and ReceiveAll report as ETIMEDOUT.
constexpr timeval kIOTimeout{5, 0};

[[noreturn]] void Throw(int aError, const std::string& aOperation) {
  throw std::system_error(aError, std::generic_category(), aOperation);
}

// Owns one connected stream socket, closed in the destructor. Copying is deleted so that no two
// objects close the same descriptor.
class TBusConnection {
 public:
  explicit TBusConnection(const std::filesystem::path& aSocket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& name = aSocket.native();
    // The path plus its terminating null, which the memcpy below copies, must fit in sun_path,
    // hence >=.
    if (name.size() >= sizeof address.sun_path) {
      Throw(ENAMETOOLONG, "HID bus socket " + name);
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    FDescriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FDescriptor < 0) {
      Throw(errno, "socket(AF_UNIX)");
    }
    ::setsockopt(FDescriptor, SOL_SOCKET, SO_RCVTIMEO, &kIOTimeout, sizeof kIOTimeout);
    ::setsockopt(FDescriptor, SOL_SOCKET, SO_SNDTIMEO, &kIOTimeout, sizeof kIOTimeout);
    if (::connect(FDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
      // errno is saved before close. The socket is closed here because a throwing constructor
      // never runs the destructor.
      const int error = errno;
      ::close(FDescriptor);
      Throw(error, "connect " + name);
    }
  }
  ~TBusConnection() { ::close(FDescriptor); }
  TBusConnection(const TBusConnection&) = delete;
  TBusConnection& operator=(const TBusConnection&) = delete;

  // One request and its answer's body. A NoDevice answer raises aMissing (ENOENT for Open,
  // ENODEV afterwards).
  std::vector<std::uint8_t> Request(THidSimRequest aRequest, std::span<const std::uint8_t> aBody,
                                    const char* aOperation, int aMissing = ENODEV) {
    // Sends the whole message, reads the fixed header, then reads the full body whose length the
    // header gives, and only then checks the status in header[0]. Because the body is read even
    // for a failing status, the stream stays at a message boundary for the next request.
    const auto message = hidsim::EncodeMessage(static_cast<std::uint8_t>(aRequest), aBody);
    SendAll(message, aOperation);
    std::array<std::uint8_t, hidsim::HeaderSize> header{};
    ReceiveAll(header, aOperation);
    std::vector<std::uint8_t> body(hidsim::BodyLength(header));
    ReceiveAll(body, aOperation);
    switch (static_cast<THidSimStatus>(header[0])) {
      case THidSimStatus::Ok:
        return body;
      case THidSimStatus::NoDevice:
        Throw(aMissing, aOperation);
      default:
        // Any status other than Ok or NoDevice is reported as EPROTO.
        Throw(EPROTO, aOperation);
    }
  }

 private:
  void SendAll(std::span<const std::uint8_t> aBytes, const char* aOperation) {
    while (!aBytes.empty()) {
      // MSG_NOSIGNAL makes a closed peer produce an EPIPE error instead of SIGPIPE.
      const ssize_t sent = ::send(FDescriptor, aBytes.data(), aBytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) {
          continue;
        }
        // Here EAGAIN means SO_SNDTIMEO expired. A signal interruption (EINTR) simply retries.
        Throw(errno == EAGAIN ? ETIMEDOUT : errno, aOperation);
      }
      // A partial send advances the span, and the loop sends the rest.
      aBytes = aBytes.subspan(static_cast<std::size_t>(sent));
    }
  }

  void ReceiveAll(std::span<std::uint8_t> aBytes, const char* aOperation) {
    while (!aBytes.empty()) {
      const ssize_t received = ::recv(FDescriptor, aBytes.data(), aBytes.size(), 0);
      if (received < 0) {
        if (errno == EINTR) {
          continue;
        }
        Throw(errno == EAGAIN ? ETIMEDOUT : errno, aOperation);
      }
      if (received == 0) {
        // recv returning 0 means the peer closed its end before the expected bytes arrived.
        Throw(ECONNRESET, aOperation);  // the bus went away
      }
      aBytes = aBytes.subspan(static_cast<std::size_t>(received));
    }
  }

  int FDescriptor = -1;
};

// Each open device has its own bus connection. The constructor sends Open with the path bytes and
// caches the attributes from the answer, so VendorID, ProductID and FeatureReportLength need no
// further bus traffic.
class TSimHidDevice final : public THidDevice {
 public:
  TSimHidDevice(const std::filesystem::path& aSocket, const std::string& aPath)
      : FConnection(aSocket) {
    const std::span path(reinterpret_cast<const std::uint8_t*>(aPath.data()), aPath.size());
    // A NoDevice answer to Open raises ENOENT, as for a missing file. Later requests use the
    // default ENODEV.
    const auto answer = FConnection.Request(THidSimRequest::Open, path, "HID open", ENOENT);
    const auto attributes = hidsim::DecodeDeviceAttributes(answer);
    if (!attributes) {
      Throw(EPROTO, "HID open");
    }
    FAttributes = *attributes;
  }
  // Says goodbye and waits for the answer, so that the bus has let go of the device before
  // the caller releases its exchange lock.
  ~TSimHidDevice() override {
    try {
      // Exceptions must not leave a destructor, so a failed Close is swallowed.
      FConnection.Request(THidSimRequest::Close, {}, "HID close");
    } catch (const std::system_error&) {
      // the bus or the device is gone already
    }
  }
  TSimHidDevice(const TSimHidDevice&) = delete;
  TSimHidDevice& operator=(const TSimHidDevice&) = delete;

  [[nodiscard]] std::uint16_t VendorID() const override { return FAttributes.VendorID; }
  [[nodiscard]] std::uint16_t ProductID() const override { return FAttributes.ProductID; }
  std::size_t FeatureReportLength() override { return FAttributes.FeatureReportLength; }

  void FlushQueue() override { FConnection.Request(THidSimRequest::Flush, {}, "HID flush"); }

  void SetFeature(std::span<const std::uint8_t> aReport) override {
    FConnection.Request(THidSimRequest::SetFeature, aReport, "HID set feature");
  }

  std::size_t GetFeature(std::span<std::uint8_t> aReport) override {
    // The length must fit the 16-bit field of EncodeGetFeature, and aReport[0] must exist to name
    // the report, so the accepted sizes are 1 to 65535.
    if (aReport.empty() || aReport.size() > 0xFFFF) {
      Throw(EINVAL, "HID get feature");
    }
    const auto request =
        hidsim::EncodeGetFeature(aReport[0], static_cast<std::uint16_t>(aReport.size()));
    const auto answer = FConnection.Request(THidSimRequest::GetFeature, request, "HID get feature");
    // A longer answer is cut to the buffer, and a shorter one fills only its own length. The
    // return value is the number of bytes copied.
    const std::size_t size = std::min(answer.size(), aReport.size());
    std::copy_n(answer.begin(), size, aReport.begin());
    return size;
  }

 private:
  TBusConnection FConnection;
  hidsim::THidSimDevice FAttributes;
};

}  // namespace

// Uses a connection of its own that is closed on return. Devices come back in the order the bus
// lists them, and a list that cannot be decoded is reported as EPROTO.
std::vector<THidDeviceInfo> HidSimEnumerate(const std::filesystem::path& aSocket) {
  TBusConnection connection(aSocket);
  const auto devices =
      hidsim::DecodeDeviceList(connection.Request(THidSimRequest::List, {}, "HID list"));
  if (!devices) {
    Throw(EPROTO, "HID list");
  }
  std::vector<THidDeviceInfo> list;
  for (const auto& device : *devices) {
    list.push_back({device.Path, device.VendorID, device.ProductID});
  }
  return list;
}

std::unique_ptr<THidDevice> HidSimOpen(const std::filesystem::path& aSocket,
                                       const std::string& aPath) {
  return std::make_unique<TSimHidDevice>(aSocket, aPath);
}

}  // namespace vx8::platform::detail
