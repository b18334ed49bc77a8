#pragma once
// The table of virtual port pairs that the port tool keeps, and that the service reads when
// it opens a pair's hidden side. It lives in paths::PairTableDir() as the text file "pairs",
// one line per side in the tool's own list form:
//
//   CNCA0 PortName=COM5,PlugInMode=yes
//   CNCB0 PortName=-,HiddenMode=yes,ri=ropen
//
// Readers and writers take the lock file "pairs.lock" beside it (shared for reading,
// exclusive for changes), passing the gate "pairs.gate" first so that a change does not wait
// behind readers without end; a change replaces the file as a whole.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx8 {

namespace platform {
class TFileLock;
}

// ASCII letter case ignored: how port names and parameter keys compare.
bool EqualsIgnoringCase(std::string_view aLeft, std::string_view aRight);

// The parameters of one side, in order; "PortName" always comes first.
using TPairParameters = std::vector<std::pair<std::string, std::string>>;

struct TPortPair {
  int Index = 0;
  TPairParameters A;  // the public side CNCA<Index>
  TPairParameters B;  // the hidden side CNCB<Index>
};

inline constexpr int PairIndexLimit = 1000000;  // indices run from 0 to PairIndexLimit - 1

// "k=v,k=v" or "-" (no parameters). Keys are a letter and then letters, digits or '_';
// values are letters, digits, '_' or '-'; a PortName value is "-" or a valid port name.
// Anything else, or a key given twice, gives nullopt.
std::optional<TPairParameters> ParsePairParameters(std::string_view aText);
// The value of aKey, letter case of the key ignored.
std::optional<std::string> PairParameter(const TPairParameters& aParameters, std::string_view aKey);
// Sets aKey (letter case of the key ignored) to aValue, appending it when new.
void SetPairParameter(TPairParameters& aParameters, std::string_view aKey, std::string_view aValue);

// The public side's port name: its PortName, or "CNCA<n>" when that is "-" or missing.
std::string PublicPortName(const TPortPair& aPair);
// One side in list form: "CNCA0 PortName=COM5,PlugInMode=yes"; aSide is 'A' or 'B'.
std::string PairSideText(const TPortPair& aPair, char aSide);

// The table text read and written: lines that do not parse are passed over; a pair needs its
// CNCA line (a missing CNCB line gives "PortName=-"). Pairs come out sorted by index.
std::vector<TPortPair> ParsePairTable(std::string_view aText);
std::string FormatPairTable(const std::vector<TPortPair>& aPairs);

// The table held under its lock for as long as the object lives. Throws std::system_error
// when the folder, the lock or the file cannot be used, and std::runtime_error when another
// holder keeps the lock for more than ten seconds.
class TPairTable {
 public:
  // For reading (a shared lock); a missing table reads as empty.
  static TPairTable Read();
  // For a change (an exclusive lock; the folder is made when missing).
  static TPairTable Change();

  TPairTable(TPairTable&&) noexcept;
  TPairTable& operator=(TPairTable&&) noexcept;
  ~TPairTable();

  std::vector<TPortPair>& Pairs() { return FPairs; }
  TPortPair* Find(int aIndex);
  // Writes the pairs back (only for a table opened with Change).
  void Save();

 private:
  TPairTable() = default;
  std::unique_ptr<platform::TFileLock> FLock;
  bool FForChange = false;
  std::vector<TPortPair> FPairs;
};

// The lock file that the holder of pair aIndex's hidden side keeps locked.
std::filesystem::path PairLockPath(int aIndex);

}  // namespace vx8
