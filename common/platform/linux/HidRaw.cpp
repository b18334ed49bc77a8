// The HID facility on Linux hidraw nodes: /sys/class/hidraw for the list, and the hidraw
// ioctls for attributes, the report descriptor and feature reports.

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "HidReportDescriptor.h"
#include "platform/linux/HidBackends.h"

namespace vx8::platform::detail {
namespace {

constexpr const char* kClassDir = "/sys/class/hidraw";
// Caps FlushQueue at 64 reads of up to 4096 bytes each, so a device that keeps sending reports
// cannot hold the flush loop forever.
constexpr int kMaxFlushReads = 64;

// Reads errno when it throws, so it must be called straight after the failing call, before
// anything else can change errno.
[[noreturn]] void ThrowErrno(const std::string& aOperation) {
  throw std::system_error(errno, std::generic_category(), aOperation);
}

class THidRawDevice final : public THidDevice {
 public:
  explicit THidRawDevice(const std::string& aPath) {
    // Opened non-blocking so that FlushQueue's reads end with EAGAIN once the input queue is empty
    // instead of waiting for the next report.
    FDescriptor = ::open(aPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (FDescriptor < 0) {
      ThrowErrno("open " + aPath);
    }
    hidraw_devinfo info{};
    if (::ioctl(FDescriptor, HIDIOCGRAWINFO, &info) < 0) {
      // errno is saved before close, which may overwrite it. The descriptor is closed here because
      // a constructor that throws never reaches the destructor.
      const int error = errno;
      ::close(FDescriptor);
      throw std::system_error(error, std::generic_category(), "ioctl(HIDIOCGRAWINFO)");
    }
    FVendorID = static_cast<std::uint16_t>(info.vendor);
    FProductID = static_cast<std::uint16_t>(info.product);
  }
  ~THidRawDevice() override { ::close(FDescriptor); }

  [[nodiscard]] std::uint16_t VendorID() const override { return FVendorID; }
  [[nodiscard]] std::uint16_t ProductID() const override { return FProductID; }

  // Asks the kernel for the report descriptor's size, fetches the descriptor and parses it with
  // FeatureReportByteLength. Each call repeats both ioctls.
  std::size_t FeatureReportLength() override {
    int size = 0;
    if (::ioctl(FDescriptor, HIDIOCGRDESCSIZE, &size) < 0) {
      ThrowErrno("ioctl(HIDIOCGRDESCSIZE)");
    }
    hidraw_report_descriptor descriptor{};
    // Keeps the requested size inside the fixed value array of hidraw_report_descriptor: a
    // negative size becomes 0, and a larger one is cut to HID_MAX_DESCRIPTOR_SIZE.
    descriptor.size = static_cast<__u32>(std::clamp(size, 0, HID_MAX_DESCRIPTOR_SIZE));
    if (::ioctl(FDescriptor, HIDIOCGRDESC, &descriptor) < 0) {
      ThrowErrno("ioctl(HIDIOCGRDESC)");
    }
    const auto length = vx8::FeatureReportByteLength(std::span(descriptor.value, descriptor.size));
    // A descriptor the parser cannot read comes back empty and is reported as EPROTO.
    if (!length) {
      throw std::system_error(EPROTO, std::generic_category(), "malformed report descriptor");
    }
    return *length;
  }

  void FlushQueue() override {
    std::array<std::uint8_t, 4096> discard{};
    // Each read removes one queued report. The loop stops quietly at EAGAIN, or after
    // kMaxFlushReads reads even if reports remain. Any other error is thrown.
    for (int i = 0; i < kMaxFlushReads; ++i) {
      if (::read(FDescriptor, discard.data(), discard.size()) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          return;
        }
        ThrowErrno("read (flush)");
      }
    }
  }

  void SetFeature(std::span<const std::uint8_t> aReport) override {
    // buffer.size() is encoded into the request number, so the kernel takes exactly aReport.size()
    // bytes.
    std::vector<std::uint8_t> buffer(aReport.begin(), aReport.end());  // the ioctl takes no const
    if (::ioctl(FDescriptor, HIDIOCSFEATURE(buffer.size()), buffer.data()) < 0) {
      ThrowErrno("ioctl(HIDIOCSFEATURE)");
    }
  }

  std::size_t GetFeature(std::span<std::uint8_t> aReport) override {
    const int rc = ::ioctl(FDescriptor, HIDIOCGFEATURE(aReport.size()), aReport.data());
    if (rc < 0) {
      ThrowErrno("ioctl(HIDIOCGFEATURE)");
    }
    // rc is the byte count the kernel returned. It is bounded by the span size, so the caller
    // never gets a length past its buffer.
    return std::min(static_cast<std::size_t>(rc), aReport.size());
  }

 private:
  int FDescriptor = -1;
  std::uint16_t FVendorID = 0;
  std::uint16_t FProductID = 0;
};

// "HID_ID=0003:00003412:00001002" of the node's device: bus, vendor, product.
bool ReadHidID(const std::filesystem::path& aUevent, THidDeviceInfo& aInfo) {
  // A file that cannot be opened yields no lines, and the function returns false. The three fields
  // are parsed as hexadecimal and only vendor and product are kept, cut to 16 bits. For example,
  // "HID_ID=0003:00003412:00001002" gives vendor 0x3412 and product 0x1002.
  std::ifstream file(aUevent);
  std::string line;
  while (std::getline(file, line)) {
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) {
      aInfo.VendorID = static_cast<std::uint16_t>(vendor);
      aInfo.ProductID = static_cast<std::uint16_t>(product);
      return true;
    }
  }
  return false;
}

// The number in "hidrawN", or -1.
long NodeNumber(const std::string& aName) {
  constexpr std::string_view kPrefix = "hidraw";
  // Needs the prefix followed by at least one character, all of them digits: "hidraw" and
  // "hidraw1a" give -1, and "hidraw12" gives 12.
  if (aName.size() <= kPrefix.size() || aName.compare(0, kPrefix.size(), kPrefix) != 0 ||
      aName.find_first_not_of("0123456789", kPrefix.size()) != std::string::npos) {
    return -1;
  }
  return std::stol(aName.substr(kPrefix.size()));
}

}  // namespace

// Keeps only the class-folder entries whose name parses and whose device's uevent holds HID_ID,
// then returns them ordered by node number.
std::vector<THidDeviceInfo> HidRawEnumerate() {
  std::vector<std::pair<long, THidDeviceInfo>> nodes;
  std::error_code error;
  // The error_code overload lets a missing folder become an empty list instead of an exception.
  // Other open failures are thrown.
  std::filesystem::directory_iterator entries(kClassDir, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      return {};  // no hidraw device has ever been present
    }
    throw std::system_error(error, std::string("opendir ") + kClassDir);
  }
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    const long number = NodeNumber(name);
    THidDeviceInfo info;
    if (number < 0 || !ReadHidID(entry.path() / "device" / "uevent", info)) {
      continue;  // gone meanwhile, or not a HID node
    }
    info.Path = "/dev/" + name;
    nodes.emplace_back(number, std::move(info));
  }
  // Numeric order puts hidraw10 after hidraw2, where name order would not.
  std::sort(nodes.begin(), nodes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<THidDeviceInfo> devices;
  for (auto& node : nodes) {
    devices.push_back(std::move(node.second));
  }
  return devices;
}

std::unique_ptr<THidDevice> HidRawOpen(const std::string& aPath) {
  return std::make_unique<THidRawDevice>(aPath);
}

}  // namespace vx8::platform::detail
