#pragma once
// The manager's list of pairings: the items in display order, loaded from the service's
// pairing list (common/PairingListUnit.h). Row i of the grid always shows item i.
// Not thread-safe: the list belongs to the thread that shows it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VX8ItemUnit.h"

namespace vx8 {

using TVX8Items = std::vector<std::unique_ptr<TVX8Item>>;

// Receives the message of an entry that could not be loaded; the load goes on without it.
using TVX8ItemErrorProcedure = std::function<void(const std::string& aMessage)>;

// Frees every item and empties the list.
void ClearVX8Items(TVX8Items& aItems);

// Appends the pairings of the pairing list to aItems and sorts the list (VX8ItemLessByVCP,
// stable). No pairing list at all, or one that cannot be listed, leaves the list unchanged
// without a message. An entry whose name is not a GUID or whose link type or interface text
// is not one of the two of its table is reported through aOnError and left out. An entry
// that cannot be read ends the load with std::runtime_error("Не удалось открыть системный
// реестр!"); the items appended before it stay, unsorted.
void LoadVX8Items(TVX8Items& aItems, const TVX8ItemErrorProcedure& aOnError);

// The item of aGUID, or nullptr.
TVX8Item* FindVX8ItemByGUID(const TVX8Items& aItems, const TGUID& aGUID);

}  // namespace vx8
