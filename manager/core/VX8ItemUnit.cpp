#include "VX8ItemUnit.h"

#include <cstring>

#include "platform/StatusMemory.h"

namespace vx8 {
namespace {
constexpr int kReadLockWaitMs = 10;
}

TVX8Item::TVX8Item(TGUID aGUID, std::string aVCP, TVX8Communication aVX8CommunicationType,
                   std::string aVX8CommunicationAddress, TVX8Interface aVX8Interface)
    : FGUID(aGUID),
      FVCP(std::move(aVCP)),
      FVX8CommunicationType(aVX8CommunicationType),
      FVX8CommunicationAddress(std::move(aVX8CommunicationAddress)),
      FVX8Interface(aVX8Interface),
      FVX8Status(ClearedVX8Status()) {
  OpenSharedMemory();
}

TVX8Item::~TVX8Item() { CloseSharedMemory(); }

void TVX8Item::OpenSharedMemory() {
  FSharedMemory = platform::StatusMemory::OpenReader(FGUID.ToText());
}

void TVX8Item::CloseSharedMemory() { FSharedMemory.reset(); }

bool TVX8Item::UpdateVX8Status() {
  FVX8Status = ClearedVX8Status();
  if (!FSharedMemory || !FSharedMemory->LockFor(kReadLockWaitMs)) {
    return false;
  }
  std::memcpy(&FVX8Status, FSharedMemory->Readable().data(), sizeof FVX8Status);
  FSharedMemory->Unlock();
  return true;
}

bool VX8ItemLessByVCP(const TVX8Item& aLeft, const TVX8Item& aRight) {
  return aLeft.VCP() < aRight.VCP();
}

}  // namespace vx8
