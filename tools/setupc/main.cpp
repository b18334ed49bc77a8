// setupc: keeps the table of virtual port pairs, speaking the commands of the virtual port
// driver's tool that the system uses:
//
//   setupc [--silent] install <CNCA parameters> <CNCB parameters>   e.g. install PortName=COM5 -
//   setupc [--silent] change CNCA<n>|CNCB<n> <parameters>           e.g. change CNCB0 ri=ropen
//   setupc [--silent] list
//   setupc [--silent] remove <n>
//   setupc [--silent] busynames <pattern with * and ?>
//
// Parameters are "-" or "key=value,key=value". Every failure prints a line starting with
// "ERROR" and ends with exit code 1. With VX8_SETUPC_REBOOT=1 in the environment (for tests)
// every command also prints "Reboot required", as the driver's tool does when a change needs
// a restart. The pairs come to life when the service opens a hidden side CNCB<n>: the table
// only records them (see common/PairTableUnit.h).

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairTableUnit.h"
#include "PortName.h"
#include "Regex.h"

namespace vx8 {
namespace {

class TToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TPairParameters Parameters(const std::string& aText) {
  auto parameters = ParsePairParameters(aText);
  if (!parameters) {
    throw TToolError("invalid parameters \"" + aText + "\" (" + std::string(PortNameRuleMessage) +
                     ")");
  }
  return *parameters;
}

int IndexArgument(const std::string& aText) {
  static const TRegex digits("^[0-9]{1,6}$");
  if (!digits.Matches(aText) || std::stoi(aText) >= PairIndexLimit) {
    throw TToolError("invalid pair number \"" + aText + "\"");
  }
  return std::stoi(aText);
}

// A public side's new name must be free (letter case ignored, as the driver's names are) and
// must not look like a side's own name.
void CheckPublicName(TPairTable& aTable, const TPairParameters& aParameters, int aIndex) {
  const auto name = PairParameter(aParameters, "PortName");
  if (!name || *name == "-") {
    return;
  }
  if (TRegex("^CNC[AB][0-9]+$", TRegex::IgnoreCase).Matches(*name)) {
    throw TToolError("the port name " + *name + " is reserved");
  }
  for (const auto& pair : aTable.Pairs()) {
    if (pair.Index != aIndex && EqualsIgnoringCase(PublicPortName(pair), *name)) {
      throw TToolError("the port name " + *name + " is already used by CNCA" +
                       std::to_string(pair.Index));
    }
  }
}

void CheckHiddenSide(const TPairParameters& aParameters, int aIndex) {
  const auto name = PairParameter(aParameters, "PortName");
  if (name && *name != "-") {
    throw TToolError("the hidden side CNCB" + std::to_string(aIndex) + " takes no port name");
  }
}

void Install(const std::string& aA, const std::string& aB) {
  TPortPair pair;
  pair.A = Parameters(aA);
  pair.B = Parameters(aB);
  auto table = TPairTable::Change();
  while (table.Find(pair.Index) != nullptr) {
    ++pair.Index;
  }
  if (pair.Index >= PairIndexLimit) {
    throw TToolError("no free pair number");
  }
  CheckPublicName(table, pair.A, pair.Index);
  CheckHiddenSide(pair.B, pair.Index);
  if (!PairParameter(pair.A, "PortName")) {
    SetPairParameter(pair.A, "PortName", "-");
  }
  if (!PairParameter(pair.B, "PortName")) {
    SetPairParameter(pair.B, "PortName", "-");
  }
  table.Pairs().push_back(pair);
  table.Save();
  // Read back in table order (PortName first).
  const auto* saved = table.Find(pair.Index);
  std::cout << PairSideText(*saved, 'A') << "\n" << PairSideText(*saved, 'B') << "\n";
}

void Change(const std::string& aSide, const std::string& aParameters) {
  static const TRegex side("^CNC([AB])([0-9]{1,6})$", TRegex::IgnoreCase);
  const auto match = side.Find(aSide);
  if (!match) {
    throw TToolError("invalid port \"" + aSide + "\"");
  }
  const bool publicSide = EqualsIgnoringCase(*match->Group(1), "A");
  const int index = IndexArgument(std::string(*match->Group(2)));
  const auto parameters = Parameters(aParameters);
  auto table = TPairTable::Change();
  auto* pair = table.Find(index);
  if (pair == nullptr) {
    throw TToolError("CNC" + std::string(publicSide ? "A" : "B") + std::to_string(index) +
                     " not found");
  }
  if (publicSide) {
    CheckPublicName(table, parameters, index);
  } else {
    CheckHiddenSide(parameters, index);
  }
  for (const auto& [key, value] : parameters) {
    SetPairParameter(publicSide ? pair->A : pair->B, key, value);
  }
  table.Save();
  std::cout << PairSideText(*table.Find(index), publicSide ? 'A' : 'B') << "\n";
}

void List() {
  auto table = TPairTable::Read();
  std::cout << FormatPairTable(table.Pairs());
}

void Remove(const std::string& aIndex) {
  const int index = IndexArgument(aIndex);
  auto table = TPairTable::Change();
  auto& pairs = table.Pairs();
  const auto* pair = table.Find(index);
  if (pair == nullptr) {
    throw TToolError("CNCA" + std::to_string(index) + " not found");
  }
  pairs.erase(pairs.begin() + (pair - pairs.data()));
  table.Save();
  std::cout << "Disabled CNCA" << index << "\nDisabled CNCB" << index << "\nRemoved pair " << index
            << "\n";
}

// "*" stands for any run of characters, "?" for one; letter case is ignored.
void BusyNames(const std::string& aPattern) {
  std::string pattern = "^";
  for (char c : aPattern) {
    if (c == '*') {
      pattern += ".*";
    } else if (c == '?') {
      pattern += ".";
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      pattern.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      pattern += std::string("\\x{") + kHex[byte >> 4U] + kHex[byte & 0xFU] + "}";
    }
  }
  const TRegex wildcard(pattern + "$", TRegex::IgnoreCase);
  auto table = TPairTable::Read();
  for (const auto& pair : table.Pairs()) {
    const auto name = PublicPortName(pair);
    if (wildcard.Matches(name)) {
      std::cout << name << "\n";
    }
  }
}

void Run(const std::vector<std::string>& aWords) {
  if (aWords.empty()) {
    throw TToolError("no command (install, change, list, remove, busynames)");
  }
  const auto& command = aWords[0];
  const auto arguments = aWords.size() - 1;
  if (command == "install" && arguments == 2) {
    Install(aWords[1], aWords[2]);
  } else if (command == "change" && arguments == 2) {
    Change(aWords[1], aWords[2]);
  } else if (command == "list" && arguments == 0) {
    List();
  } else if (command == "remove" && arguments == 1) {
    Remove(aWords[1]);
  } else if (command == "busynames" && arguments == 1) {
    BusyNames(aWords[1]);
  } else {
    throw TToolError("unknown command or wrong number of arguments: " + command);
  }
}

}  // namespace
}  // namespace vx8

int main(int argc, char** argv) {
  std::vector<std::string> words;
  bool options = true;
  int code = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (options && word == "--silent") {
        continue;  // the tool never asks anything
      }
      if (options && word.rfind("--", 0) == 0) {
        throw vx8::TToolError("unknown option " + word);
      }
      options = false;
      words.push_back(word);
    }
    vx8::Run(words);
  } catch (const std::exception& error) {
    std::cout << "ERROR: " << error.what() << "\n";
    code = 1;
  }
  const char* reboot = std::getenv("VX8_SETUPC_REBOOT");
  if (reboot != nullptr && std::string(reboot) == "1") {
    std::cout << "Reboot required\n";
  }
  return code;
}
