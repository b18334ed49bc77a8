#pragma once
// One pairing as the manager lists it, with its live status read from the service's status
// memory.

#include <memory>
#include <string>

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

// The default order of items: by VCP.
bool VX8ItemLessByVCP(const TVX8Item& aLeft, const TVX8Item& aRight);

}  // namespace vx8
