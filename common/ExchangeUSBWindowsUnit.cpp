#include "ExchangeUSBWindowsUnit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>

#include "ExchangeFrameUnit.h"
#include "ExchangeUtilityUnit.h"
#include "Regex.h"
#include "USBResponseUnit.h"
#include "platform/Hid.h"

namespace vx8 {
namespace {

using platform::THidDevice;
using THandle = std::unique_ptr<THidDevice>;
using TReport = std::array<std::uint8_t, USBReportBufferSize>;
using TClock = std::chrono::steady_clock;

constexpr std::uint8_t kInfoModeNumber = 2;  // 'I'
constexpr std::size_t kMaxCommandData = USBReportBufferSize - 8;

// ---- Device handles --------------------------------------------------------------------------

bool HIDOpenDevice(const std::string& aPath, THandle& aHandle) {
  aHandle.reset();
  if (aPath.empty()) {
    return false;
  }
  try {
    aHandle = THidDevice::Open(aPath);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The feature report length, or -1 when it cannot be had or lies outside what a converter's
// report can be (10 to 256 bytes).
int HIDFeatureReportLength(THidDevice& aHandle) {
  try {
    const std::size_t length = aHandle.FeatureReportLength();
    if (length < USBMinReportLength || length > USBMaxReportLength) {
      return -1;
    }
    return static_cast<int>(length);
  } catch (const std::system_error&) {
    return -1;
  }
}

int HIDBlockLength(THidDevice& aHandle) {
  const int length = HIDFeatureReportLength(aHandle);
  return length < 0 ? -1 : length - USBReportOverhead;
}

// A handle that a remembered (or just found) path gave is trusted only when it leads to a
// converter of the kind remembered: hidraw numbers are handed to the next device at once.
bool IsExpectedDevice(const THidDevice& aHandle, std::uint16_t aPIDFilter, bool aCheckSum) {
  const std::uint16_t pid = aHandle.ProductID();
  return aHandle.VendorID() == VX8USBVendorID && (pid >= USBCheckSumProductID) == aCheckSum &&
         (aPIDFilter == USBAnyProductID || aPIDFilter == 0 || aPIDFilter == pid);
}

// ---- Frames ------------------------------------------------------------------------------------

bool DeviceGone(const std::system_error& aError) {
  return aError.code() == std::errc::no_such_device ||
         aError.code() == std::errc::connection_reset || aError.code() == std::errc::broken_pipe;
}

// Sends aRequest (aLength bytes) up to four times; after each send the answer is fetched
// without pause until aCheck accepts it or 100 ms have passed. The accepted answer stays in
// aAnswer; the result is its verdict (Done, with its data inside aAnswer) or, when no answer
// was accepted, not Done. *aSent becomes true once a send has gone out.
template <typename TCheck>
TUSBAnswer RunFrame(THidDevice& aHandle, std::size_t aLength, const TReport& aRequest,
                    TReport& aAnswer, TCheck aCheck, bool* aSent = nullptr) {
  for (int attempt = 1; attempt <= USBAttempts; ++attempt) {
    try {
      aHandle.FlushQueue();
    } catch (const std::system_error&) {
      // a queue that cannot be flushed does not stop the request
    }
    try {
      aHandle.SetFeature(std::span(aRequest).first(aLength));
    } catch (const std::system_error&) {
      continue;
    }
    if (aSent != nullptr) {
      *aSent = true;
    }
    const auto start = TClock::now();
    do {
      aAnswer.fill(0);
      try {
        aHandle.GetFeature(std::span(aAnswer).first(aLength));
      } catch (const std::system_error& error) {
        if (DeviceGone(error)) {
          break;
        }
        continue;
      }
      const TUSBAnswer answer = aCheck(std::span<const std::uint8_t>(aAnswer).first(aLength));
      if (answer.Verdict == TUSBVerdict::Done) {
        return answer;
      }
      if (answer.Verdict == TUSBVerdict::Broken) {
        break;
      }
    } while (TClock::now() - start <= std::chrono::milliseconds(USBPollMilliseconds));
  }
  return {};
}

bool HIDReadBlock(THidDevice& aHandle, bool aCheckSum, std::uint8_t aModeNumber,
                  std::uint32_t aAddress, std::span<std::uint8_t> aData) {
  const int length = HIDFeatureReportLength(aHandle);
  const std::size_t len = aData.size();
  if (length < 0 || len == 0 || len > static_cast<std::size_t>(length - USBReportOverhead)) {
    return false;
  }
  TReport request{};
  BuildUSBReadRequest(request, aAddress, static_cast<std::uint8_t>(aModeNumber | ReadFunctionFlag),
                      static_cast<std::uint8_t>(len));
  TReport answer{};
  const TUSBAnswer done = RunFrame(aHandle, static_cast<std::size_t>(length), request, answer,
                                   [&](std::span<const std::uint8_t> aReport) {
                                     return USBReadAnswer(aReport, aCheckSum, len);
                                   });
  if (done.Verdict != TUSBVerdict::Done) {
    return false;
  }
  std::copy(done.Data.begin(), done.Data.end(), aData.begin());
  return true;
}

bool HIDWriteBlock(THidDevice& aHandle, bool aCheckSum, std::uint8_t aModeNumber,
                   std::uint32_t aAddress, std::span<const std::uint8_t> aData) {
  const int length = HIDFeatureReportLength(aHandle);
  const std::size_t len = aData.size();
  TReport request{};
  if (length < 0 || len == 0 || len > static_cast<std::size_t>(length - USBReportOverhead) ||
      !BuildUSBWriteRequest(request, aAddress, aModeNumber, aData)) {
    return false;
  }
  TReport answer{};
  return RunFrame(aHandle, static_cast<std::size_t>(length), request, answer,
                  [&](std::span<const std::uint8_t> aReport) {
                    return USBWriteAnswer(aReport, aCheckSum);
                  })
             .Verdict == TUSBVerdict::Done;
}

// One command frame: aData is the payload sent and, on success, the answer's payload.
bool HIDCommand(THidDevice& aHandle, std::uint8_t aCommand, std::vector<std::uint8_t>& aData,
                bool* aSent = nullptr) {
  const int length = HIDFeatureReportLength(aHandle);
  TReport request{};
  if (length < 0 || aData.size() > kMaxCommandData ||
      aData.size() + 8 > static_cast<std::size_t>(length) ||
      !BuildUSBWriteRequest(request, 0, aCommand, aData)) {
    return false;
  }
  TReport answer{};
  const TUSBAnswer done =
      RunFrame(aHandle, static_cast<std::size_t>(length), request, answer, USBCommandAnswer, aSent);
  if (done.Verdict != TUSBVerdict::Done) {
    return false;
  }
  aData.assign(done.Data.begin(), done.Data.end());
  return true;
}

// A transfer in frames of aBlockLength bytes, the rest in a last shorter frame.
template <typename TData, typename TFrame>
bool SplitTransfer(std::uint32_t aAddress, TData aData, int aBlockLength, TFrame aFrame) {
  if (aData.empty() || aBlockLength < 1) {
    return false;
  }
  const auto block = static_cast<std::size_t>(aBlockLength);
  const std::size_t length = aData.size();
  for (std::size_t i = 0; i < length / block; ++i) {
    if (!aFrame(static_cast<std::uint32_t>(aAddress + i * block),
                aData.subspan(i * block, block))) {
      return false;
    }
  }
  const std::size_t rest = length % block;
  if (rest == 0) {
    return true;
  }
  return aFrame(static_cast<std::uint32_t>(aAddress + length - rest),
                aData.subspan(length - rest, rest));
}

bool HIDReadData(THidDevice& aHandle, bool aCheckSum, std::uint8_t aModeNumber,
                 std::uint32_t aAddress, std::span<std::uint8_t> aData, int aBlockLength) {
  return SplitTransfer(aAddress, aData, aBlockLength,
                       [&](std::uint32_t address, std::span<std::uint8_t> data) {
                         return HIDReadBlock(aHandle, aCheckSum, aModeNumber, address, data);
                       });
}

bool HIDWriteData(THidDevice& aHandle, bool aCheckSum, std::uint8_t aModeNumber,
                  std::uint32_t aAddress, std::span<const std::uint8_t> aData, int aBlockLength) {
  return SplitTransfer(aAddress, aData, aBlockLength,
                       [&](std::uint32_t address, std::span<const std::uint8_t> data) {
                         return HIDWriteBlock(aHandle, aCheckSum, aModeNumber, address, data);
                       });
}

// ---- Tech numbers ------------------------------------------------------------------------------

std::string SingleByteText(std::span<const std::uint8_t> aBytes) {
  const auto end = std::find(aBytes.begin(), aBytes.end(), std::uint8_t{0});
  return std::string(aBytes.begin(), end);
}

// UTF-16 up to the first 0 character, as single-byte text of at most eight characters.
// Characters outside ASCII have no place in a tech number and become '?'.
std::string UTF16Text(std::span<const std::uint8_t> aBytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < aBytes.size() && text.size() < 8; i += 2) {
    const auto unit = static_cast<std::uint16_t>(aBytes[i] | (aBytes[i + 1] << 8U));
    if (unit == 0) {
      break;
    }
    text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return text;
}

const TRegex& EightDigits() {
  static const TRegex pattern("\\d{8}");
  return pattern;
}

bool USBReadTechNumber(THidDevice& aHandle, USB_CONN_INFO& aInfo) {
  std::vector<std::uint8_t> payload;
  if (HIDCommand(aHandle, IdentificationFunction, payload)) {
    const std::string text(payload.begin(), payload.end());
    if (const auto match = EightDigits().Find(text)) {
      aInfo.ciTechNumber = std::string(match->Text());
      return true;
    }
  }
  const auto place = USBTechNumberPlace(aInfo.ciPID);
  if (!place) {
    return false;
  }
  std::array<std::uint8_t, 16> bytes{};
  const auto data = std::span(bytes).first(place->Bytes);
  if (!HIDReadData(aHandle, aInfo.ciCheckSum, kInfoModeNumber, place->Address, data,
                   aInfo.ciBlockLength)) {
    return false;
  }
  const bool singleByte = place->Form == TUSBTechNumberForm::SingleByte ||
                          (place->Form == TUSBTechNumberForm::Either && bytes[1] != 0);
  aInfo.ciTechNumber = singleByte ? SingleByteText(data.first(8)) : UTF16Text(data);
  return true;
}

// ---- Finding devices ---------------------------------------------------------------------------

std::vector<platform::THidDeviceInfo> PresentDevices() {
  try {
    return platform::HidEnumerate();
  } catch (const std::system_error&) {
    return {};
  }
}

// Probes one listed device under its exchange lock: open, vendor check, report length, and
// (when aWanted accepts the product ID) its tech number. Nothing when it is not a converter.
template <typename TWanted>
std::optional<USB_CONN_INFO> Probe(const std::string& aPath, TWanted aWanted) {
  TExchangeLockGuard lock(USBLockKey(aPath));
  THandle handle;
  if (!HIDOpenDevice(aPath, handle) || handle->VendorID() != VX8USBVendorID) {
    return std::nullopt;
  }
  USB_CONN_INFO info;
  info.ciPath = aPath;
  info.ciPID = handle->ProductID();
  info.ciCheckSum = info.ciPID >= USBCheckSumProductID;
  const int blockLength = HIDBlockLength(*handle);
  info.ciBlockLength = static_cast<std::uint16_t>(std::max(blockLength, 0));
  if (!aWanted(info, blockLength)) {
    return std::nullopt;
  }
  USBReadTechNumber(*handle, info);
  return info;
}

// ---- The device cache
// ----------------------------------------------------------------------------

struct TDeviceCache {
  std::shared_mutex Lock;
  std::map<std::string, USB_CONN_INFO, std::less<>> Entries;
};

TDeviceCache& USBDeviceCache() {
  static TDeviceCache cache;
  return cache;
}

USB_CONN_INFO CachedDevice(const std::string& aTechNumber) {
  auto& cache = USBDeviceCache();
  std::shared_lock lock(cache.Lock);
  const auto entry = cache.Entries.find(aTechNumber);
  return entry == cache.Entries.end() ? USB_CONN_INFO{} : entry->second;
}

void RememberDevice(const std::string& aTechNumber, const USB_CONN_INFO& aInfo) {
  auto& cache = USBDeviceCache();
  std::unique_lock lock(cache.Lock);
  cache.Entries[aTechNumber] = aInfo;
}

// Runs aExchange on the device at aPath; when that path does not open (or leads elsewhere),
// searches for the device once and runs it there. aPath and aCheckSum follow the search;
// aHandle is the device's handle afterwards (empty when none opened).
template <typename TExchange>
bool ExchangeByPath(const std::string& aTechNumber, std::uint16_t aPIDFilter, std::string& aPath,
                    bool& aCheckSum, THandle& aHandle, TExchange aExchange) {
  if (!aPath.empty()) {
    TExchangeLockGuard lock(USBLockKey(aPath));
    if (HIDOpenDevice(aPath, aHandle) && IsExpectedDevice(*aHandle, aPIDFilter, aCheckSum)) {
      return aExchange(*aHandle, aCheckSum);
    }
  }
  aHandle.reset();
  USB_CONN_INFO info;
  USBFindDevice(aTechNumber, aPIDFilter, info);
  aPath = info.ciPath;
  aCheckSum = info.ciCheckSum;
  if (aPath.empty()) {
    return false;
  }
  TExchangeLockGuard lock(USBLockKey(aPath));
  if (!HIDOpenDevice(aPath, aHandle) || !IsExpectedDevice(*aHandle, aPIDFilter, aCheckSum)) {
    aHandle.reset();
    return false;
  }
  return aExchange(*aHandle, aCheckSum);
}

// A bridge worker talks to its converter many times a second: each thread keeps the device
// of its last data exchange open. An open handle stays with its device (a path may be handed
// to another device at once; a handle never is); once the device is gone it fails, and the
// exchange runs as for a device not yet open.
struct TOpenDevice {
  std::string TechNumber;
  std::string Path;
  bool CheckSum = false;
  THandle Handle;
};
thread_local TOpenDevice tOpenDevice;

// Whether a handle whose exchange failed still reaches its device. The error of a device that
// has gone depends on the transport (ENODEV from hidraw, a broken connection from the
// simulated bus), so a handle that cannot even flush its queue is given up.
bool StillPresent(THidDevice& aHandle) {
  try {
    aHandle.FlushQueue();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The data operations: the device the cache remembers for aTechNumber (any product ID), found
// again when needed; the cache learns the path and flag of every exchange that succeeded.
// aSent, when given, is set by the exchange once its request has gone out: such an exchange is
// not run again on a fresh handle (its answer may have been lost as the device went, and a
// command run twice could deliver a piece of data twice). Exchanges without it are reads or
// writes of the same bytes, which may run again.
template <typename TExchange>
bool ExchangeWithCachedDevice(const std::string& aTechNumber, TExchange aExchange,
                              const bool* aSent = nullptr) {
  auto& open = tOpenDevice;
  if (open.Handle && open.TechNumber == aTechNumber) {
    TExchangeLockGuard lock(USBLockKey(open.Path));
    if (aExchange(*open.Handle, open.CheckSum)) {
      return true;
    }
    if (StillPresent(*open.Handle)) {
      return false;  // the device is there and said no
    }
    open = TOpenDevice{};
    if (aSent != nullptr && *aSent) {
      return false;
    }
  }
  open = TOpenDevice{};
  auto entry = CachedDevice(aTechNumber);
  THandle handle;
  const bool done = ExchangeByPath(aTechNumber, USBAnyProductID, entry.ciPath, entry.ciCheckSum,
                                   handle, aExchange);
  if (done) {
    RememberDevice(aTechNumber, entry);
    open = {aTechNumber, entry.ciPath, entry.ciCheckSum, std::move(handle)};
  }
  return done;
}

}  // namespace

// ---- Public operations
// ---------------------------------------------------------------------------

void USBFindDevice(const std::string& aTechNumber, std::uint16_t aPIDFilter, USB_CONN_INFO& aInfo) {
  aInfo = USB_CONN_INFO{};
  for (const auto& device : PresentDevices()) {
    if (device.VendorID != VX8USBVendorID) {
      continue;
    }
    const auto info = Probe(device.Path, [&](const USB_CONN_INFO& aCandidate, int aBlockLength) {
      return aBlockLength >= 0 &&
             (aPIDFilter == USBAnyProductID || aPIDFilter == 0 || aPIDFilter == aCandidate.ciPID);
    });
    // An unreadable tech number is matched by the wildcard only.
    if (info && (aTechNumber == USBAnyTechNumber ||
                 (!info->ciTechNumber.empty() && aTechNumber == info->ciTechNumber))) {
      aInfo = *info;
      return;
    }
  }
}

void USBEnumDevices(std::int16_t aPIDFilter, std::vector<USB_CONN_INFO>& aList) {
  aList.clear();
  for (const auto& device : PresentDevices()) {
    if (device.VendorID != VX8USBVendorID) {
      continue;
    }
    auto info = Probe(device.Path, [&](const USB_CONN_INFO& aCandidate, int) {
      return aPIDFilter == USBAnyProductIDSigned ||
             static_cast<std::uint16_t>(aPIDFilter) == aCandidate.ciPID;
    });
    if (info) {
      aList.push_back(std::move(*info));
    }
  }
  std::stable_sort(aList.begin(), aList.end(), [](const USB_CONN_INFO& a, const USB_CONN_INFO& b) {
    return a.ciTechNumber < b.ciTechNumber;
  });
}

bool USBReadID(const std::string& aTechNumber, std::uint16_t aPIDFilter, std::string& aPath,
               std::string& aIDText, bool& aCheckSum) {
  aIDText.clear();
  std::vector<std::uint8_t> payload;
  THandle handle;
  const bool done = ExchangeByPath(aTechNumber, aPIDFilter, aPath, aCheckSum, handle,
                                   [&](THidDevice& aHandle, bool) {
                                     payload.clear();
                                     return HIDCommand(aHandle, IdentificationFunction, payload);
                                   });
  if (done) {
    aIDText = USBIdentificationText(payload);
  }
  return done;
}

bool USBReadData(const std::string& aTechNumber, char aMode, std::uint32_t aAddress,
                 std::span<std::uint8_t> aData, std::uint32_t aLen) {
  const auto mode = USBModeNumber(aMode);
  if (!mode || aLen == 0 || aData.size() < aLen) {
    return false;
  }
  return ExchangeWithCachedDevice(aTechNumber, [&](THidDevice& aHandle, bool aCheckSum) {
    return HIDReadData(aHandle, aCheckSum, *mode, aAddress, aData.first(aLen),
                       HIDBlockLength(aHandle));
  });
}

bool USBWriteData(const std::string& aTechNumber, char aMode, std::uint32_t aAddress,
                  std::span<const std::uint8_t> aData, std::uint32_t aLen) {
  const auto mode = USBModeNumber(aMode);
  if (!mode || aLen == 0 || aData.size() < aLen) {
    return false;
  }
  return ExchangeWithCachedDevice(aTechNumber, [&](THidDevice& aHandle, bool aCheckSum) {
    return HIDWriteData(aHandle, aCheckSum, *mode, aAddress, aData.first(aLen),
                        HIDBlockLength(aHandle));
  });
}

bool USBCommand(const std::string& aTechNumber, std::uint8_t aCommand,
                std::vector<std::uint8_t>& aData) {
  bool sent = false;
  return USBCommand(aTechNumber, aCommand, aData, sent);
}

bool USBCommand(const std::string& aTechNumber, std::uint8_t aCommand,
                std::vector<std::uint8_t>& aData, bool& aSent) {
  aSent = false;
  std::vector<std::uint8_t> answer;
  const bool done = ExchangeWithCachedDevice(
      aTechNumber,
      [&](THidDevice& aHandle, bool) {
        answer = aData;
        return HIDCommand(aHandle, aCommand, answer, &aSent);
      },
      &aSent);
  if (done) {
    aData = std::move(answer);
  }
  return done;
}

std::size_t USBCommandCapacity(const std::string& aTechNumber) {
  int capacity = 0;
  ExchangeWithCachedDevice(aTechNumber, [&](THidDevice& aHandle, bool) {
    capacity =
        std::min(HIDFeatureReportLength(aHandle) - 8, static_cast<int>(USBReportBufferSize) - 8);
    return capacity > 0;
  });
  return capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
}

std::optional<TUSBTechNumberPlace> USBTechNumberPlace(std::uint16_t aPID) {
  using enum TUSBTechNumberForm;
  switch (aPID) {
    case 0x0001:
    case 0x1001:
      return TUSBTechNumberPlace{0x1FEA, 8, SingleByte};
    case 0x0002:
    case 0x1002:
    case 0x0005:
    case 0x100D:
    case 0x0009:
      return TUSBTechNumberPlace{0x190C, 16, UTF16};
    case 0x0003:
    case 0x1003:
      return TUSBTechNumberPlace{0x1930, 16, Either};
    case 0x0006:
    case 0x100C:
    case 0x100E:
      return TUSBTechNumberPlace{0x1952, 16, UTF16};
    case 0x0007:
    case 0x1007:
      return TUSBTechNumberPlace{0x1926, 16, UTF16};
    case 0x0008:
    case 0x1008:
      return TUSBTechNumberPlace{0x193C, 16, UTF16};
    case 0x000A:
    case 0x100A:
      return TUSBTechNumberPlace{0x1840, 16, UTF16};
    case 0x000B:
    case 0x100B:
      return TUSBTechNumberPlace{0x196A, 16, UTF16};
    case 0x1015:
      return TUSBTechNumberPlace{0, 8, SingleByte};
    default:
      return std::nullopt;
  }
}

std::int32_t USBPathHash(std::string_view aPath) {
  std::uint32_t hash = 0;
  const auto add = [&hash](std::uint32_t aUnit) { hash = ((hash << 5U) | (hash >> 27U)) ^ aUnit; };
  std::size_t i = 0;
  while (i < aPath.size()) {
    const auto lead = static_cast<std::uint8_t>(aPath[i]);
    const std::size_t length = lead < 0x80              ? 1
                               : (lead & 0xE0U) == 0xC0 ? 2
                               : (lead & 0xF0U) == 0xE0 ? 3
                               : (lead & 0xF8U) == 0xF0 ? 4
                                                        : 0;
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? (lead & 0x1FU)
                         : length == 3 ? (lead & 0x0FU)
                                       : (lead & 0x07U);
    bool valid = length != 0 && i + length <= aPath.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(aPath[i + k]);
      valid = (next & 0xC0U) == 0x80;
      code = (code << 6U) | (next & 0x3FU);
    }
    if (!valid) {
      add(0xFFFD);  // a broken sequence counts as one replacement character
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      add(0xD800 + ((code - 0x10000) >> 10U));
      add(0xDC00 + ((code - 0x10000) & 0x3FFU));
    } else {
      add(code);
    }
    i += length;
  }
  return static_cast<std::int32_t>(hash);
}

std::string USBLockKey(std::string_view aPath) {
  return "USB_" + std::to_string(USBPathHash(aPath));
}

}  // namespace vx8
