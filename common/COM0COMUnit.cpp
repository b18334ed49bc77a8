#include "COM0COMUnit.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "PortName.h"
#include "Regex.h"
#include "platform/Process.h"

namespace vx8 {

std::string COM0COMPath;
TLogProcedure COM0COMLogProcedure;
std::atomic<bool> COM0COMRebootRequired{false};
std::chrono::milliseconds COM0COMTimeLimit{30000};

namespace {

// The words of a command, split at blanks; the tool gets them as separate arguments.
std::vector<std::string> Words(std::string_view aText) {
  std::vector<std::string> words;
  std::size_t position = 0;
  while (position < aText.size()) {
    const std::size_t begin = aText.find_first_not_of(" \t", position);
    if (begin == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(aText.find_first_of(" \t", begin), aText.size());
    words.emplace_back(aText.substr(begin, end - begin));
    position = end;
  }
  return words;
}

bool Contains(std::string_view aText, std::string_view aWord) {
  return aText.find(aWord) != std::string_view::npos;
}

// The named group of the first match of aPattern (letter case ignored).
std::optional<std::string> FindGroup(const std::string& aPattern, std::string_view aText,
                                     std::string_view aGroup) {
  const TRegex regex(aPattern, TRegex::IgnoreCase);
  const auto match = regex.Find(aText);
  if (!match) {
    return std::nullopt;
  }
  const auto group = match->Group(aGroup);
  if (!group) {
    return std::nullopt;
  }
  return std::string(*group);
}

int ToIndex(const std::optional<std::string>& aDigits) {
  if (!aDigits) {
    return -1;
  }
  int value = -1;
  const auto* end = aDigits->data() + aDigits->size();
  const auto [rest, error] = std::from_chars(aDigits->data(), end, value);
  if (error != std::errc() || rest != end) {
    return -1;
  }
  return value;
}

}  // namespace

std::string SetupcPath() {
  std::string path = COM0COMPath;
  if (!path.empty() && path.back() != '/') {
    path.push_back('/');
  }
  return path + "setupc";
}

bool ExecuteSetupc(const std::string& aCommand, std::string& aOutput) {
  aOutput.clear();
  if (COM0COMPath.empty()) {
    return false;
  }
  const std::string commandLine = SetupcPath() + " --silent " + aCommand;
  std::vector<std::string> argv{SetupcPath(), "--silent"};
  for (auto& word : Words(aCommand)) {
    argv.push_back(std::move(word));
  }
  auto run = platform::RunTool(argv, COM0COMPath, COM0COMTimeLimit);
  if (!run.Started) {
    return false;
  }
  if (COM0COMLogProcedure) {
    COM0COMLogProcedure(commandLine + "\r\n---\r\n" + run.Output, EventTypeInformation);
  }
  if (Contains(run.Output, "Reboot")) {
    COM0COMRebootRequired = true;
  }
  if (!run.Ended) {
    return false;
  }
  aOutput = std::move(run.Output);
  return true;
}

int COM0COMInstall(const std::string& aPortName) {
  if (!IsValidPortName(aPortName)) {
    return -1;
  }
  std::string output;
  if (!ExecuteSetupc("install PortName=" + aPortName + " -", output) || Contains(output, "ERROR")) {
    return -1;
  }
  return ToIndex(FindGroup("CNCB(?<index>\\d+)", output, "index"));
}

bool COM0COMConfigure(int aIndex) {
  std::string output;
  if (!ExecuteSetupc("change CNCA" + std::to_string(aIndex) + " PlugInMode=yes", output) ||
      Contains(output, "ERROR")) {
    return false;
  }
  return ExecuteSetupc("change CNCB" + std::to_string(aIndex) + " HiddenMode=yes,ri=ropen",
                       output) &&
         !Contains(output, "ERROR");
}

std::string COM0COMGetPortName(int aIndex) {
  std::string output;
  if (!ExecuteSetupc("list", output)) {
    return {};
  }
  return FindGroup("CNCA" + std::to_string(aIndex) + " PortName=(?<vcp>\\w+)", output, "vcp")
      .value_or(std::string());
}

int COM0COMFindIndex(const std::string& aPortName) {
  if (!IsValidPortName(aPortName)) {
    return -1;
  }
  std::string output;
  if (!ExecuteSetupc("list", output)) {
    return -1;
  }
  // The name must end where the listed name ends: COM1 is not the start of COM10.
  return ToIndex(
      FindGroup("CNCA(?<index>\\d+) PortName=" + aPortName + "(?!\\w)", output, "index"));
}

bool COM0COMRemove(int aIndex) {
  std::string output;
  if (!ExecuteSetupc("remove " + std::to_string(aIndex), output) || Contains(output, "ERROR")) {
    return false;
  }
  return Contains(output, "Disabled");
}

std::vector<std::string> COM0COMBusyNames() {
  std::string output;
  if (!ExecuteSetupc("busynames com*", output)) {
    return {};
  }
  // Lines end in CR LF, CR or LF; a break at the very end starts no further line.
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < output.size()) {
    const std::size_t end = std::min(output.find_first_of("\r\n", begin), output.size());
    lines.push_back(output.substr(begin, end - begin));
    begin = end;
    if (begin < output.size() && output[begin] == '\r') {
      ++begin;
    }
    if (begin < output.size() && output[begin] == '\n') {
      ++begin;
    }
  }
  return lines;
}

}  // namespace vx8
