/*
 * Checks a pairing's settings in the manager: it finds the port tool, collects the local port
 * names in use, picks or checks a port name, counts the characters of a tech number and rejects a
 * second pairing of the same interface. The busy-name list from BusyVCPNames feeds
 * BusyVCPNamesExcept, DefaultVCPName and IsVCPNameFree. DetectCOM0COMMode sets COM0COMPath before
 * it tests SetupcPath().
 */
#include "VX8SettingsRulesUnit.h"

#include <filesystem>
#include <stdexcept>

#include "ArrayClassHelperUnit.h"
#include "COM0COMUnit.h"
#include "Paths.h"
#include "platform/NamedPipe.h"

namespace vx8 {

bool DetectCOM0COMMode() {
  COM0COMPath = paths::COM0COMDir().string();
  std::error_code error;
  // The error_code overload turns a missing folder or a file-system failure into false instead of
  // an exception.
  return std::filesystem::is_regular_file(SetupcPath(), error);
}

std::vector<std::string> BusyVCPNames(bool aCOM0COMMode) {
  return aCOM0COMMode ? COM0COMBusyNames() : platform::GetNamedPipeNames();
}

std::vector<std::string> BusyVCPNamesExcept(std::vector<std::string> aBusyNames,
                                            std::string_view aOwnName) {
  // A negative index means the name is absent. Only the first match is removed, so a second copy
  // of the own name stays busy.
  const int index = IndexOf(aOwnName, aBusyNames);
  if (index >= 0) {
    aBusyNames.erase(aBusyNames.begin() + index);
  }
  return aBusyNames;
}

std::string DefaultVCPName(const std::vector<std::string>& aBusyNames) {
  // The loop has no upper bound and ends at the first free number, for example busy {COM1, COM2}
  // gives COM3.
  for (unsigned number = 1;; ++number) {
    std::string name = "COM" + std::to_string(number);
    if (IndexOf(name, aBusyNames) < 0) {
      return name;
    }
  }
}

bool IsVCPNameFree(std::string_view aVCP, const std::vector<std::string>& aBusyNames) {
  return IndexOf(aVCP, aBusyNames) < 0;
}

bool IsTechNumberValid(std::string_view aTechNumber) {
  std::size_t characters = 0;
  for (const char c : aTechNumber) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so it counts code
    // points: "АБВГ1234" is 12 bytes but 8 characters.
    characters += (static_cast<unsigned char>(c) & 0xC0U) != 0x80 ? 1 : 0;  // UTF-8 lead bytes
  }
  return characters == 8;
}

void CheckVX8ItemDuplicate(const TVX8Items& aItems, TVX8Communication aVX8CommunicationType,
                           std::string_view aVX8CommunicationAddress, TVX8Interface aVX8Interface,
                           const TVX8Item* aExcept) {
  for (const auto& item : aItems) {
    // aExcept is compared by address, so a pairing being edited never counts as its own duplicate.
    if (item.get() != aExcept && item->VX8CommunicationType() == aVX8CommunicationType &&
        item->VX8CommunicationAddress() == aVX8CommunicationAddress &&
        item->VX8Interface() == aVX8Interface) {
      throw std::runtime_error(DuplicateVX8ItemMessage);
    }
  }
}

}  // namespace vx8
