#pragma once
// One pairing as the manager lists it, with its live status read from the service's status
// memory.

#include <memory>
#include <string>
#include <string_view>

#include "GUIDUnit.h"
#include "VX8ClassesUnit.h"
#include "VX8StatusUnit.h"

namespace vx8 {
namespace platform {
class StatusMemory;
}

class TVX8Item {
 public:
  // Opens the pairing's status memory if the service has created it; otherwise the item has
  // none for its whole life and its status always reads as cleared.
  TVX8Item(TGUID aGUID, std::string aVCP, TVX8Communication aVX8CommunicationType,
           std::string aVX8CommunicationAddress, TVX8Interface aVX8Interface);
  ~TVX8Item();
  TVX8Item(const TVX8Item&) = delete;
  TVX8Item& operator=(const TVX8Item&) = delete;

  [[nodiscard]] const TGUID& GUID() const { return FGUID; }
  [[nodiscard]] const std::string& VCP() const { return FVCP; }
  [[nodiscard]] TVX8Communication VX8CommunicationType() const { return FVX8CommunicationType; }
  [[nodiscard]] const std::string& VX8CommunicationAddress() const {
    return FVX8CommunicationAddress;
  }
  [[nodiscard]] TVX8Interface VX8Interface() const { return FVX8Interface; }
  // The item's own copy of the status, as the last UpdateVX8Status left it.
  [[nodiscard]] const TVX8Status& PVX8Status() const { return FVX8Status; }

  // Copies the published status, waiting at most 10 ms for the lock. On false the copy reads
  // as cleared.
  bool UpdateVX8Status();

 private:
  void OpenSharedMemory();
  void CloseSharedMemory();

  TGUID FGUID;
  std::string FVCP;
  TVX8Communication FVX8CommunicationType;
  std::string FVX8CommunicationAddress;
  TVX8Interface FVX8Interface;
  TVX8Status FVX8Status;
  std::unique_ptr<platform::StatusMemory> FSharedMemory;
};

// The order of port names in the list: by the run of decimal digits at the very end of each
// name. Names without such a run come first, in ordinal (byte) order among themselves; names
// with one follow, by its value as a number (a run beyond the 32-bit range counts as 0), and
// equal numbers compare equal: COM2 < COM10, CNCA3 == COM3, PIPE < COM1. Negative, zero or
// positive as aLeft comes before, with or after aRight.
int CompareVCP(std::string_view aLeft, std::string_view aRight);

// The default order of items: CompareVCP over their VCPs (a strict weak order, so the
// manager sorts its list with it; items of equal numbers keep their load order when the sort
// is stable).
bool VX8ItemLessByVCP(const TVX8Item& aLeft, const TVX8Item& aRight);

}  // namespace vx8
