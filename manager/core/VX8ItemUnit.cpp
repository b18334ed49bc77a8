/*
 * Holds one pairing's settings and reads its live status from the service's status memory, opened
 * for reading by the GUID's text when the item is built and released when it is destroyed;
 * UpdateVX8Status copies the status under a short lock. Also defines the port name order the list
 * is sorted by.
 */
#include "VX8ItemUnit.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "Regex.h"
#include "platform/StatusMemory.h"

namespace vx8 {
namespace {

constexpr int kReadLockWaitMs = 10;

// The number that ends aVCP, if it ends in decimal digits; 0 for a run beyond 32 bits.
std::optional<std::int32_t> TrailingNumber(std::string_view aVCP) {
  static const TRegex kTrailingDigits("\\d+$", TRegex::IgnoreCase);
  const auto match = kTrailingDigits.Find(aVCP);
  if (!match) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  const auto digits = match->Text();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports out of range for a run such as 99999999999, which then counts as 0; leading
  // zeros parse normally, so COM007 gives 7.
  return error == std::errc{} && end == digits.data() + digits.size() ? value : 0;
}

}  // namespace

TVX8Item::TVX8Item(TGUID aGUID, std::string aVCP, TVX8Communication aVX8CommunicationType,
                   std::string aVX8CommunicationAddress, TVX8Interface aVX8Interface)
    : FGUID(aGUID),
      FVCP(std::move(aVCP)),
      FVX8CommunicationType(aVX8CommunicationType),
      FVX8CommunicationAddress(std::move(aVX8CommunicationAddress)),
      FVX8Interface(aVX8Interface),
      FVX8Status(ClearedVX8Status()) {
  // If the service has not created the memory yet, the pointer stays empty; only the constructor
  // opens it, so it is not tried again.
  OpenSharedMemory();
}

TVX8Item::~TVX8Item() { CloseSharedMemory(); }

void TVX8Item::OpenSharedMemory() {
  FSharedMemory = platform::StatusMemory::OpenReader(FGUID.ToText());
}

void TVX8Item::CloseSharedMemory() { FSharedMemory.reset(); }

bool TVX8Item::UpdateVX8Status() {
  // Clearing first makes every false return leave a cleared copy instead of stale data.
  FVX8Status = ClearedVX8Status();
  if (!FSharedMemory || !FSharedMemory->LockFor(kReadLockWaitMs)) {
    return false;
  }
  // Copies exactly the size of the status struct from the start of the readable block, then
  // releases the lock.
  std::memcpy(&FVX8Status, FSharedMemory->Readable().data(), sizeof FVX8Status);
  FSharedMemory->Unlock();
  return true;
}

int CompareVCP(std::string_view aLeft, std::string_view aRight) {
  const auto left = TrailingNumber(aLeft);
  const auto right = TrailingNumber(aRight);
  if (!left && !right) {
    // Neither name has trailing digits: plain byte comparison, so PIPE comes before SERIAL.
    return aLeft.compare(aRight);
  }
  if (!left || !right) {
    // Only one has digits: that one goes after, so PIPE < COM1.
    return left ? 1 : -1;
  }
  // Both numeric: COM2 (2) before COM10 (10); CNCA3 and COM3 both give 3 and compare equal.
  return *left < *right ? -1 : (*left > *right ? 1 : 0);
}

bool VX8ItemLessByVCP(const TVX8Item& aLeft, const TVX8Item& aRight) {
  return CompareVCP(aLeft.VCP(), aRight.VCP()) < 0;
}

}  // namespace vx8
