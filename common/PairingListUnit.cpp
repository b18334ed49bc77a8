/*
 * Keeps each pairing as a small "Name=Value" text file in the pairings folder, one file per GUID.
 * Every public function first goes through Folder, which creates the folder, and turns filesystem
 * failures into the one registry error message. WritePairing checks all values, writes the file
 * atomically under the GUID's text form, and then removes other files whose names parse to the
 * same GUID. DeletePairing finds files the same way. ReadPairing parses lines into the four known
 * fields, and PairingLink turns two of those fields into typed values.
 */
#include "PairingListUnit.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <utility>

#include "Paths.h"
#include "platform/TrustedFile.h"

namespace vx8 {
namespace {

constexpr const char* kExtension = ".conf";
// Size limit passed to ReadTrustedFile: 64 × 1024 = 65536 bytes.
constexpr std::size_t kMaxFileSize = std::size_t{64} * 1024;

std::runtime_error RegistryError() { return std::runtime_error(RegistryOpenFailedMessage); }

// Called on every operation, so a deleted folder is recreated with mode 0755 on the next call.
std::filesystem::path Folder() {
  auto dir = paths::PairingsDir();
  try {
    platform::EnsureDirectory(dir, 0755);
  } catch (const std::system_error&) {
    throw RegistryError();
  }
  return dir;
}

// Bytes 0x00–0x1F (including tab, CR and LF) and DEL count as control characters. A newline in a
// value would start a new line in the file and could set another field. The cast keeps UTF-8 bytes
// of 0x80 and above, which are negative as signed char, from being counted.
bool HasControlCharacter(const std::string& aValue) {
  return std::any_of(aValue.begin(), aValue.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The file names of the entries of aGUID, in any letter case.
std::vector<std::filesystem::path> EntriesOf(const std::filesystem::path& aDir, const TGUID& aGUID) {
  std::vector<std::filesystem::path> found;
  // With the error_code overload, a folder that cannot be opened yields no entries instead of an
  // exception, so callers see "nothing found".
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(aDir, error)) {
    const auto name = entry.path().filename().string();
    // The length 5 is that of ".conf": the name must have text before the extension, and substr
    // cuts the extension off before the GUID is parsed.
    if (name.size() > 5 && name.ends_with(kExtension) &&
        TGUID::FromText(name.substr(0, name.size() - 5)) == aGUID) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> PairingNames() {
  const auto dir = Folder();
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  // Unlike EntriesOf, a listing failure here throws.
  if (error) {
    throw RegistryError();
  }
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    // Dot-files are skipped, so the temporary files of atomic writes never show up as names.
    if (name.starts_with('.') || !name.ends_with(kExtension) || name.size() == 5) {
      continue;
    }
    names.push_back(name.substr(0, name.size() - 5));
  }
  // The sort is a plain byte-wise string order.
  std::sort(names.begin(), names.end());
  return names;
}

TPairingValues ReadPairing(const std::string& aName) {
  // Refusing '/' and a leading '.' keeps the name inside the folder: "../x" starts with a dot. It
  // also keeps dot-files out.
  if (aName.empty() || aName.find('/') != std::string::npos || aName.starts_with('.')) {
    throw RegistryError();
  }
  const auto text = platform::ReadTrustedFile(Folder() / (aName + kExtension), kMaxFileSize);
  if (!text) {
    throw RegistryError();
  }
  TPairingValues values;
  const std::array<std::pair<std::string_view, std::string*>, 4> fields = {{
      {"VCP", &values.VCP},
      {"VX8CommunicationType", &values.VX8CommunicationType},
      {"VX8CommunicationAddress", &values.VX8CommunicationAddress},
      {"VX8Interface", &values.VX8Interface},
  }};
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Only the first '=' splits the line, so "VCP=A=B" sets VCP to "A=B". Lines without '=' are
    // ignored.
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    for (const auto& [name, value] : fields) {
      // The key must match the whole text before '=': "VCPX=1" compares its first 4 characters
      // against "VCP" and fails. Unknown keys are ignored, a repeated key keeps its last value,
      // and an absent key stays empty.
      if (line.compare(0, equals, name) == 0 && equals == name.size()) {
        *value = line.substr(equals + 1);
      }
    }
  }
  return values;
}

void WritePairing(const TGUID& aGUID, const TPairingValues& aValues) {
  // All four values are checked before anything touches the disk.
  for (const auto* value : {&aValues.VCP, &aValues.VX8CommunicationType,
                            &aValues.VX8CommunicationAddress, &aValues.VX8Interface}) {
    if (HasControlCharacter(*value)) {
      throw std::invalid_argument("Недопустимый управляющий символ в значении параметра");
    }
  }
  const auto dir = Folder();
  const std::string name = aGUID.ToText() + kExtension;
  // The fields are written in a fixed order with LF endings and a final newline, which is the
  // format ReadPairing parses back.
  const std::string text = "VCP=" + aValues.VCP +
                           "\nVX8CommunicationType=" + aValues.VX8CommunicationType +
                           "\nVX8CommunicationAddress=" + aValues.VX8CommunicationAddress +
                           "\nVX8Interface=" + aValues.VX8Interface + "\n";
  try {
    // The new file is written before any old variants are removed, so a failed write leaves the
    // previous entry in place.
    platform::WriteFileAtomically(dir, name, text);
  } catch (const std::system_error&) {
    throw RegistryError();
  }
  for (const auto& other : EntriesOf(dir, aGUID)) {
    // The file just written is skipped. Removal errors are ignored, so a variant that cannot be
    // removed stays beside the new file.
    if (other.filename() != name) {
      std::error_code error;
      std::filesystem::remove(other, error);
    }
  }
}

void DeletePairing(const TGUID& aGUID) {
  const auto dir = Folder();
  // No matching files means nothing to do. The first removal that fails throws, and any later
  // matches are left untouched.
  for (const auto& entry : EntriesOf(dir, aGUID)) {
    std::error_code error;
    std::filesystem::remove(entry, error);
    if (error) {
      throw RegistryError();
    }
  }
}

// Only the type and interface texts are converted; VCP and the address are not looked at.
TPairingLink PairingLink(const TPairingValues& aValues) {
  const auto communication = VX8CommunicationFromText(aValues.VX8CommunicationType);
  if (!communication) {
    throw std::runtime_error("Неизвестный тип подключения: " + aValues.VX8CommunicationType);
  }
  const auto interface = VX8InterfaceFromText(aValues.VX8Interface);
  if (!interface) {
    throw std::runtime_error("Неизвестный интерфейс: " + aValues.VX8Interface);
  }
  return {*communication, *interface};
}

}  // namespace vx8
