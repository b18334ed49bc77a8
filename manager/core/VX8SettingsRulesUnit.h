#pragma once
// The rules a new or changed pairing must pass in the manager before its command goes to the
// service: a free local port name (with the default name offered for a new pairing), a tech
// number of eight characters, and no second pairing of the same converter interface.

#include <string>
#include <string_view>
#include <vector>

#include "VX8ClassesUnit.h"
#include "VX8ItemListUnit.h"

namespace vx8 {

inline constexpr const char* DuplicateVX8ItemMessage =
    "ВХ-8 с такими параметрами связи и используемым интерфейсом уже существует!";

// Points the port-tool unit at the tool's folder next to the program (COM0COMPath) and tells
// whether the tool is there: com0com mode, in which the local ports are virtual port pairs
// rather than named pipes. Call once, before any other use of the port tool.
bool DetectCOM0COMMode();

// The local port names in use now: the port tool's busy names in com0com mode, else the
// names of the existing pipes. Runs the port tool in com0com mode.
std::vector<std::string> BusyVCPNames(bool aCOM0COMMode);
// aBusyNames without the first occurrence of aOwnName: a pairing keeps its own name.
std::vector<std::string> BusyVCPNamesExcept(std::vector<std::string> aBusyNames,
                                            std::string_view aOwnName);

// The first of COM1, COM2, ... that is not among aBusyNames.
std::string DefaultVCPName(const std::vector<std::string>& aBusyNames);
// aVCP is not among aBusyNames (exact comparison); an empty name passes.
bool IsVCPNameFree(std::string_view aVCP, const std::vector<std::string>& aBusyNames);
// Exactly eight characters, of any kind.
bool IsTechNumberValid(std::string_view aTechNumber);

// Throws std::runtime_error(DuplicateVX8ItemMessage) when an item of aItems other than
// aExcept has the same link type, the same address (exact comparison) and the same interface.
void CheckVX8ItemDuplicate(const TVX8Items& aItems, TVX8Communication aVX8CommunicationType,
                           std::string_view aVX8CommunicationAddress, TVX8Interface aVX8Interface,
                           const TVX8Item* aExcept = nullptr);

}  // namespace vx8
