/*
 * Parses, formats and stores the pair table. Parameter text becomes ordered key-value lists with
 * PortName moved to the front, table lines become TPortPair entries keyed by index, and TPairTable
 * ties the parsed pairs to a file lock held for the object's life. Read and Change both take the
 * gate before the table lock. Change reads the file only after its exclusive lock is held, so an
 * edit starts from the current contents, and Save replaces the file as a whole.
 */
#include "PairTableUnit.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <system_error>

#include "Paths.h"
#include "PortName.h"
#include "Regex.h"
#include "platform/FileLock.h"
#include "platform/TrustedFile.h"

namespace vx8 {
namespace {

constexpr std::string_view kPortName = "PortName";
constexpr auto kLockWait = std::chrono::seconds(10);
// 64 MiB, passed to ReadTrustedFile as the size limit.
constexpr std::size_t kTableSizeLimit = 64U << 20U;

bool IsKey(std::string_view aText) {
  static const TRegex key("^[A-Za-z][A-Za-z0-9_]*$");
  return key.Matches(aText);
}

bool IsValue(std::string_view aText) {
  static const TRegex value("^[A-Za-z0-9_-]+$");
  return value.Matches(aText);
}

// PortName first, "-" when it was not given.
void PutPortNameFirst(TPairParameters& aParameters) {
  // Only the first case-insensitive match moves; it is re-inserted under the canonical spelling
  // "PortName".
  auto it = std::find_if(aParameters.begin(), aParameters.end(),
                         [](const auto& p) { return EqualsIgnoringCase(p.first, kPortName); });
  std::string value = "-";
  if (it != aParameters.end()) {
    value = it->second;
    aParameters.erase(it);
  }
  aParameters.insert(aParameters.begin(), {std::string(kPortName), value});
}

std::string ParametersText(const TPairParameters& aParameters) {
  std::string text;
  for (const auto& [key, value] : aParameters) {
    if (!text.empty()) {
      text.push_back(',');
    }
    text.append(key).append("=").append(value);
  }
  // An empty list is written as "-", which ParsePairParameters reads back as empty.
  return text.empty() ? "-" : text;
}

std::filesystem::path TableFile() {
  return paths::PairTableDir() / "pairs";
}
std::filesystem::path TableLockFile() {
  return paths::PairTableDir() / "pairs.lock";
}
// Readers overlapping one another would keep a change out for good, so every taker of the
// table lock passes this gate first, and a changer keeps it closed while the readers already
// inside leave.
std::filesystem::path TableGateFile() {
  return paths::PairTableDir() / "pairs.gate";
}

[[noreturn]] void ThrowStillLocked(const std::filesystem::path& aPath) {
  throw std::runtime_error("the pair table stays locked: " + aPath.string());
}

// The service makes devices from what the table says: a table that others could have
// written reads as empty.
std::string ReadTable() {
  return platform::ReadTrustedFile(TableFile(), kTableSizeLimit).value_or(std::string());
}

}  // namespace

bool EqualsIgnoringCase(std::string_view aLeft, std::string_view aRight) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  // The four-iterator std::equal also requires equal lengths; only ASCII letters are folded.
  return std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), aRight.end(),
                    [&](char l, char r) { return lower(l) == lower(r); });
}

std::optional<TPairParameters> ParsePairParameters(std::string_view aText) {
  TPairParameters parameters;
  if (aText == "-") {
    return parameters;
  }
  std::size_t begin = 0;
  for (;;) {
    // The npos from find is clamped to the end, so the last piece runs to the end of the text.
    const std::size_t end = std::min(aText.find(',', begin), aText.size());
    const std::string_view piece = aText.substr(begin, end - begin);
    const std::size_t equals = piece.find('=');
    // An empty piece, as from the trailing comma in "a=1,", has no '=' and fails the whole text.
    if (equals == std::string_view::npos) {
      return std::nullopt;
    }
    std::string key(piece.substr(0, equals));
    const std::string_view value = piece.substr(equals + 1);
    // PairParameter here catches a repeated key in any letter case.
    if (!IsKey(key) || !IsValue(value) || PairParameter(parameters, key)) {
      return std::nullopt;
    }
    if (EqualsIgnoringCase(key, kPortName)) {
      if (value != "-" && !IsValidPortName(value)) {
        return std::nullopt;
      }
      // E.g. "portname=COM5" is stored as PortName=COM5.
      key = kPortName;
    }
    parameters.emplace_back(std::move(key), std::string(value));
    if (end == aText.size()) {
      return parameters;
    }
    begin = end + 1;
  }
}

std::optional<std::string> PairParameter(const TPairParameters& aParameters,
                                         std::string_view aKey) {
  for (const auto& [key, value] : aParameters) {
    if (EqualsIgnoringCase(key, aKey)) {
      return value;
    }
  }
  return std::nullopt;
}

void SetPairParameter(TPairParameters& aParameters, std::string_view aKey,
                      std::string_view aValue) {
  for (auto& [key, value] : aParameters) {
    if (EqualsIgnoringCase(key, aKey)) {
      value = aValue;
      return;
    }
  }
  // A new key keeps aKey's spelling; an existing key keeps its own.
  aParameters.emplace_back(std::string(aKey), std::string(aValue));
}

std::string PublicPortName(const TPortPair& aPair) {
  const auto name = PairParameter(aPair.A, kPortName);
  if (!name || *name == "-") {
    // E.g. Index 3 gives "CNCA3".
    return "CNCA" + std::to_string(aPair.Index);
  }
  return *name;
}

std::string PairSideText(const TPortPair& aPair, char aSide) {
  return std::string("CNC") + aSide + std::to_string(aPair.Index) + " " +
         ParametersText(aSide == 'A' ? aPair.A : aPair.B);
}

std::vector<TPortPair> ParsePairTable(std::string_view aText) {
  // Groups: 1 is the side letter, 2 the index, 3 the parameter text; leading blanks and a trailing
  // carriage return are allowed.
  static const TRegex line("^[ \\t]*CNC([AB])([0-9]{1,6})[ \\t]+([^ \\t\\r\\n]+)[ \\t\\r]*$");
  std::map<int, TPortPair> pairs;
  std::map<int, bool> hasA;
  std::size_t begin = 0;
  while (begin < aText.size()) {
    const std::size_t end = std::min(aText.find('\n', begin), aText.size());
    const std::string_view text = aText.substr(begin, end - begin);
    // Advanced before any continue, so a skipped line still moves the scan on.
    begin = end + 1;
    const auto match = line.Find(text);
    if (!match) {
      continue;
    }
    const auto digits = *match->Group(2);
    int index = 0;
    // Group 2 is one to six digits, which always fits an int.
    std::from_chars(digits.data(), digits.data() + digits.size(), index);
    auto parameters = ParsePairParameters(*match->Group(3));
    if (!parameters || index >= PairIndexLimit) {
      continue;
    }
    PutPortNameFirst(*parameters);
    // A later line for the same side replaces an earlier one.
    auto& pair = pairs[index];
    pair.Index = index;
    if (*match->Group(1) == "A") {
      pair.A = std::move(*parameters);
      hasA[index] = true;
    } else {
      pair.B = std::move(*parameters);
    }
  }
  std::vector<TPortPair> result;
  for (auto& [index, pair] : pairs) {
    // A pair seen only through its CNCB line is dropped.
    if (!hasA[index]) {
      continue;
    }
    if (pair.B.empty()) {
      // An empty B side gets just PortName=-.
      PutPortNameFirst(pair.B);
    }
    // std::map iteration yields the pairs in ascending index order.
    result.push_back(std::move(pair));
  }
  return result;
}

std::string FormatPairTable(const std::vector<TPortPair>& aPairs) {
  std::string text;
  for (const auto& pair : aPairs) {
    text += PairSideText(pair, 'A') + "\n" + PairSideText(pair, 'B') + "\n";
  }
  return text;
}

// Defined here, where TFileLock is complete, as the deleter of std::unique_ptr requires.
TPairTable::TPairTable(TPairTable&&) noexcept = default;
TPairTable& TPairTable::operator=(TPairTable&&) noexcept = default;
TPairTable::~TPairTable() = default;

TPairTable TPairTable::Read() {
  TPairTable table;
  std::error_code error;
  if (!std::filesystem::exists(TableLockFile(), error)) {
    return table;  // no tool has ever made a pair here
  }
  std::unique_ptr<platform::TFileLock> gate;
  // Read creates nothing; the gate is waited on only when a changer has created it.
  if (std::filesystem::exists(TableGateFile(), error)) {
    // Held exclusively and only until the shared lock is granted, so readers enter one at a time,
    // and a changer holding the gate stops new readers while earlier ones finish.
    gate = platform::TFileLock::AcquireExisting(TableGateFile(),
                                                platform::TFileLock::TMode::Exclusive, kLockWait);
    if (!gate) {
      ThrowStillLocked(TableGateFile());
    }
  }
  table.FLock =
      platform::TFileLock::Acquire(TableLockFile(), platform::TFileLock::TMode::Shared, kLockWait);
  if (!table.FLock) {
    ThrowStillLocked(TableLockFile());
  }
  gate.reset();
  // Parsed after the lock is held; with FForChange false, Save refuses this table.
  table.FPairs = ParsePairTable(ReadTable());
  return table;
}

TPairTable TPairTable::Change() {
  TPairTable table;
  // Change creates the directory when missing, passing 0755 for it and 0644 for the gate and lock
  // files.
  platform::EnsureDirectory(paths::PairTableDir(), 0755);
  // The gate is local, so it is released when Change returns, once the exclusive lock is held;
  // readers arriving later then wait on the table lock.
  const auto gate = platform::TFileLock::Acquire(
      TableGateFile(), platform::TFileLock::TMode::Exclusive, kLockWait, 0644);
  if (!gate) {
    ThrowStillLocked(TableGateFile());
  }
  table.FLock = platform::TFileLock::Acquire(TableLockFile(), platform::TFileLock::TMode::Exclusive,
                                             kLockWait, 0644);
  if (!table.FLock) {
    ThrowStillLocked(TableLockFile());
  }
  table.FForChange = true;
  table.FPairs = ParsePairTable(ReadTable());
  return table;
}

TPortPair* TPairTable::Find(int aIndex) {
  auto it = std::find_if(FPairs.begin(), FPairs.end(),
                         [aIndex](const TPortPair& p) { return p.Index == aIndex; });
  // The pointer points into FPairs and is invalidated when that vector reallocates.
  return it == FPairs.end() ? nullptr : &*it;
}

void TPairTable::Save() {
  if (!FForChange) {
    throw std::logic_error("the pair table was opened for reading");
  }
  // Sorted so the written file lists pairs by index, whatever order Pairs() was edited in.
  std::sort(FPairs.begin(), FPairs.end(),
            [](const TPortPair& l, const TPortPair& r) { return l.Index < r.Index; });
  platform::WriteFileAtomically(paths::PairTableDir(), "pairs", FormatPairTable(FPairs));
}

std::filesystem::path PairLockPath(int aIndex) {
  // E.g. index 7 gives CNCB7.lock in the pair table directory.
  return paths::PairTableDir() / ("CNCB" + std::to_string(aIndex) + ".lock");
}

}  // namespace vx8
