#pragma once
// The list of pairings: one small text file per pairing in paths::PairingsDir(), named by the
// pairing's GUID ("{GUID}.conf", upper case), holding "Name=Value" lines (UTF-8) with the four
// values VCP, VX8CommunicationType, VX8CommunicationAddress and VX8Interface. Only the
// service writes it; the managers read it.

#include <stdexcept>
#include <string>
#include <vector>

#include "GUIDUnit.h"
#include "VX8ClassesUnit.h"

namespace vx8 {

inline constexpr const char* RegistryOpenFailedMessage = "Не удалось открыть системный реестр!";

struct TPairingValues {
  std::string VCP;
  std::string VX8CommunicationType;
  std::string VX8CommunicationAddress;
  std::string VX8Interface;
};

// An entry's link type and interface, from their texts (exact, case-sensitive). Throws
// std::runtime_error("Неизвестный тип подключения: <text>") or ("Неизвестный интерфейс:
// <text>") for any other text.
struct TPairingLink {
  TVX8Communication VX8CommunicationType;
  TVX8Interface VX8Interface;
};
TPairingLink PairingLink(const TPairingValues& aValues);

// The names of all entries (file names without ".conf"; temporary files, which start with a
// dot, are left out), in name order. Creates the folder when it is missing. Throws
// std::runtime_error("Не удалось открыть системный реестр!") when it cannot be read.
std::vector<std::string> PairingNames();

// The values of entry aName (as PairingNames gives it). A missing value reads as empty.
// Throws std::runtime_error("Не удалось открыть системный реестр!") when the entry cannot be
// read or is not trusted (a link, another account's file, writable by others, too large).
TPairingValues ReadPairing(const std::string& aName);

// Writes the entry of aGUID atomically, replacing one of the same GUID in other letter case.
// Throws std::invalid_argument when a value holds a control character (nothing is written),
// std::runtime_error("Не удалось открыть системный реестр!") when it cannot be written.
void WritePairing(const TGUID& aGUID, const TPairingValues& aValues);

// Removes the entry of aGUID, in any letter case; a missing entry is no error. Throws
// std::runtime_error("Не удалось открыть системный реестр!") when it cannot be removed.
void DeletePairing(const TGUID& aGUID);

}  // namespace vx8
