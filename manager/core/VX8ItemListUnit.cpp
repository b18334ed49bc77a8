/*
 * Builds the manager's item list from the pairing list: each pairing's name must parse as a GUID
 * and its values are mapped to a link type and interface, then the whole list is sorted in port
 * name order. Lookup by GUID is a linear search.
 */
#include "VX8ItemListUnit.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "PairingListUnit.h"
#include "Paths.h"

namespace vx8 {
namespace {

std::unique_ptr<TVX8Item> NewVX8Item(const std::string& aName, const TPairingValues& aValues) {
  const auto guid = TGUID::FromText(aName);
  if (!guid) {
    throw std::runtime_error("'" + aName + "' is not a valid GUID value");
  }
  const auto link = PairingLink(aValues);
  return std::make_unique<TVX8Item>(*guid, aValues.VCP, link.VX8CommunicationType,
                                    aValues.VX8CommunicationAddress, link.VX8Interface);
}

}  // namespace

void ClearVX8Items(TVX8Items& aItems) {
  aItems.clear();
}

void LoadVX8Items(TVX8Items& aItems, const TVX8ItemErrorProcedure& aOnError) {
  // Listing would create a missing folder; a manager only looks.
  std::error_code error;
  // The error_code overload keeps a missing or unreachable folder from throwing; either case just
  // leaves the list unchanged.
  if (!std::filesystem::is_directory(paths::PairingsDir(), error)) {
    return;
  }
  std::vector<std::string> names;
  try {
    // Any failure to list the names is swallowed the same way, with no message.
    names = PairingNames();
  } catch (const std::exception&) {
    return;
  }
  for (const auto& name : names) {
    // ReadPairing is outside the try, so its exception leaves the function before the sort.
    const TPairingValues values = ReadPairing(name);  // an unreadable entry ends the load
    try {
      aItems.push_back(NewVX8Item(name, values));
    } catch (const std::exception& failure) {
      if (aOnError) {
        aOnError(failure.what());
      }
    }
  }
  // Stable, so items of equal port numbers (CNCA3 and COM3) keep their load order; items that were
  // in aItems before the call are sorted too.
  std::stable_sort(
      aItems.begin(), aItems.end(),
      [](const std::unique_ptr<TVX8Item>& aLeft, const std::unique_ptr<TVX8Item>& aRight) {
        return VX8ItemLessByVCP(*aLeft, *aRight);
      });
}

TVX8Item* FindVX8ItemByGUID(const TVX8Items& aItems, const TGUID& aGUID) {
  const auto it = std::find_if(aItems.begin(), aItems.end(),
                               [&aGUID](const auto& aItem) { return aItem->GUID() == aGUID; });
  // The pointer stays owned by the list and is valid only while the item is in it.
  return it == aItems.end() ? nullptr : it->get();
}

}  // namespace vx8
