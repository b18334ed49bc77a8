#pragma once
// Exchange with converters attached by USB: HID devices of vendor 0x3412, addressed by their
// tech number, talking in feature reports (ExchangeFrameUnit.h has the report layouts).
//
// The path under which a converter is listed can change (another socket, a re-plug, and on
// Linux a hidraw number handed to another device at once); the unit remembers, per tech
// number, the path of the last exchange that succeeded and searches again whenever that path
// does not open or no longer leads to a converter of the same kind. Every access to a device,
// each probe of a search included, runs under the exchange lock "USB_<path hash>"; each
// operation opens the device, exchanges and closes it again.
//
// The Boolean operations return false when the device is missing, silent or refuses, and
// raise nothing; nothing is shown or logged. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx8 {

inline constexpr std::uint16_t VX8USBVendorID = 0x3412;
inline constexpr std::uint16_t USBCheckSumProductID = 0x1000;  // from here up: checksummed
inline constexpr std::uint16_t USBAnyProductID = 0xFFFF;       // -1 as signed; 0 also matches
inline constexpr std::int16_t USBAnyProductIDSigned = -1;
inline constexpr const char* USBAnyTechNumber = "99999999";
inline constexpr int USBReportOverhead = 9;  // feature report length minus block length
inline constexpr int USBMinReportLength = 10;
inline constexpr int USBMaxReportLength = 256;
inline constexpr int USBAttempts = 4;
inline constexpr int USBPollMilliseconds = 100;
inline constexpr std::uint8_t USBCommandDoneStatus = 0xFE;  // a command answer that counts as done

// One converter found on USB.
struct USB_CONN_INFO {
  std::string ciPath;               // the device path, as the system lists it (UTF-8)
  bool ciCheckSum = false;          // product ID >= 0x1000: responses carry length and checksum
  std::string ciTechNumber;         // normally eight digits; empty when it could not be read
  std::uint16_t ciBlockLength = 0;  // feature report length - 9; 0 when unknown
  std::uint16_t ciPID = 0;
};

// Every present converter whose product ID equals aPIDFilter (any for -1), each with its tech
// number (left empty when it cannot be read), sorted by tech number byte by byte.
void USBEnumDevices(std::int16_t aPIDFilter, std::vector<USB_CONN_INFO>& aList);

// Sends the identification request (0x8F) to the converter at aPath (found again by
// aTechNumber and aPIDFilter when aPath no longer opens; aPath and aCheckSum are updated
// then) and returns its identification text, decoded to UTF-8.
bool USBReadID(const std::string& aTechNumber, std::uint16_t aPIDFilter, std::string& aPath,
               std::string& aIDText, bool& aCheckSum);

// Reads or writes aLen bytes of memory space aMode ('R', 'F', 'I', 'P', 'D'; any other letter
// gives false with nothing sent) at aAddress, in frames of the device's block length. aData
// must hold aLen bytes; aLen = 0 gives false.
bool USBReadData(const std::string& aTechNumber, char aMode, std::uint32_t aAddress,
                 std::span<std::uint8_t> aData, std::uint32_t aLen);
bool USBWriteData(const std::string& aTechNumber, char aMode, std::uint32_t aAddress,
                  std::span<const std::uint8_t> aData, std::uint32_t aLen);

// Sends aCommand with aData as its payload (at most the device's report length minus 8, and
// never more than 248 bytes); on success aData holds the answer's payload (maybe empty).
// Answers with status 0 or 0xFE count as done.
bool USBCommand(const std::string& aTechNumber, std::uint8_t aCommand,
                std::vector<std::uint8_t>& aData);
// The same; aSent tells whether the request reached the device's transport at all. When it
// did not, the converter cannot have acted on it, and it may be sent again without harm.
bool USBCommand(const std::string& aTechNumber, std::uint8_t aCommand,
                std::vector<std::uint8_t>& aData, bool& aSent);

// The most payload bytes one command can carry to the converter: its feature report length
// minus 8, at most 248; 0 when the converter cannot be reached.
std::size_t USBCommandCapacity(const std::string& aTechNumber);
// The first present converter (in the system's order) whose tech number is aTechNumber (any
// for "99999999") and whose product ID matches aPIDFilter (0 or 0xFFFF: any); aInfo has an
// empty path when there is none.
void USBFindDevice(const std::string& aTechNumber, std::uint16_t aPIDFilter, USB_CONN_INFO& aInfo);

// Where older device models keep their tech number in memory space 'I' (they do not name it
// in their identification text), and in which form; nothing for other product IDs.
enum class TUSBTechNumberForm {
  SingleByte,  // up to the first 0 byte (at most 8)
  UTF16,       // up to the first 0 character, at most 8 characters
  Either,      // single-byte (first 8 bytes) when byte 1 is not 0, else UTF-16
};
struct TUSBTechNumberPlace {
  std::uint32_t Address;
  std::size_t Bytes;
  TUSBTechNumberForm Form;
};
std::optional<TUSBTechNumberPlace> USBTechNumberPlace(std::uint16_t aPID);

// The 32-bit hash of a device path that names its exchange lock: over the path's UTF-16 code
// units, hash := (hash rotated left by 5) XOR unit, from 0.
std::int32_t USBPathHash(std::string_view aPath);
// "USB_" + the hash in signed decimal.
std::string USBLockKey(std::string_view aPath);

}  // namespace vx8
