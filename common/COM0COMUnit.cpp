/*
 * Runs the setupc tool for each pair operation and picks its results out of the tool's text
 * output. ExecuteSetupc is the one path to the tool: it builds the argument list, runs it under
 * the shared time limit, logs the run and raises the reboot flag. The operations then hand the
 * output to the pure parsers, which take case-insensitive regex groups and return -1 or an empty
 * text on anything unexpected. The four globals are read by every run.
 */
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
    // find_first_of gives npos at the end of the text; min turns that into the text's size, so the
    // last word is still taken.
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
  // The whole text must parse: "12a" or a number too large for int gives -1.
  const auto [rest, error] = std::from_chars(aDigits->data(), end, value);
  if (error != std::errc() || rest != end) {
    return -1;
  }
  return value;
}

}  // namespace

std::string SetupcPath() {
  std::string path = COM0COMPath;
  // A folder "/opt/com0com" becomes "/opt/com0com/setupc".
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
  // The joined text serves only the log record; the tool itself gets argv word by word.
  const std::string commandLine = SetupcPath() + " --silent " + aCommand;
  std::vector<std::string> argv{SetupcPath(), "--silent"};
  for (auto& word : Words(aCommand)) {
    argv.push_back(std::move(word));
  }
  auto run = platform::RunTool(argv, COM0COMPath, COM0COMTimeLimit);
  if (!run.Started) {
    return false;
  }
  // Logging and the reboot check come before the Ended check, so a run that timed out is still
  // recorded with whatever output it gave.
  if (COM0COMLogProcedure) {
    COM0COMLogProcedure(commandLine + "\r\n---\r\n" + run.Output, EventTypeInformation);
  }
  if (Contains(run.Output, "Reboot")) {
    COM0COMRebootRequired = true;
  }
  // A killed run fails and leaves aOutput empty, as cleared above.
  if (!run.Ended) {
    return false;
  }
  aOutput = std::move(run.Output);
  return true;
}

int COM0COMInstalledIndex(std::string_view aOutput) {
  // An error report wins even when the output also names a CNCB index.
  if (Contains(aOutput, "ERROR")) {
    return -1;
  }
  // Output holding "CNCB3" gives 3.
  return ToIndex(FindGroup("CNCB(?<index>\\d+)", aOutput, "index"));
}

std::string COM0COMListedPortName(std::string_view aOutput, int aIndex) {
  // "CNCA1 PortName=COM5" with aIndex 1 gives "COM5"; "CNCA11 PortName=..." does not match index
  // 1, because the pattern needs a blank right after the number.
  return FindGroup("CNCA" + std::to_string(aIndex) + " PortName=(?<vcp>\\w+)", aOutput, "vcp")
      .value_or(std::string());
}

int COM0COMListedIndex(std::string_view aOutput, const std::string& aPortName) {
  // The name is spliced into the pattern as it stands, so it is checked first.
  if (!IsValidPortName(aPortName)) {
    return -1;
  }
  // The name must end where the listed name ends: COM1 is not the start of COM10.
  return ToIndex(
      FindGroup("CNCA(?<index>\\d+) PortName=" + aPortName + "(?!\\w)", aOutput, "index"));
}

bool COM0COMRemoved(std::string_view aOutput) {
  // Success needs "Disabled" in the output and no "ERROR" anywhere.
  return !Contains(aOutput, "ERROR") && Contains(aOutput, "Disabled");
}

std::vector<std::string> COM0COMOutputLines(std::string_view aOutput) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < aOutput.size()) {
    const std::size_t end = std::min(aOutput.find_first_of("\r\n", begin), aOutput.size());
    lines.emplace_back(aOutput.substr(begin, end - begin));
    begin = end;
    // A CR LF pair counts as one break: "a\r\n\r\nb" gives "a", "" and "b".
    if (begin < aOutput.size() && aOutput[begin] == '\r') {
      ++begin;
    }
    if (begin < aOutput.size() && aOutput[begin] == '\n') {
      ++begin;
    }
  }
  return lines;
}

int COM0COMInstall(const std::string& aPortName) {
  std::string output;
  if (!IsValidPortName(aPortName) ||
      !ExecuteSetupc("install PortName=" + aPortName + " -", output)) {
    return -1;
  }
  return COM0COMInstalledIndex(output);
}

bool COM0COMConfigure(int aIndex) {
  std::string output;
  // The hidden side is changed only after the public side's change succeeded; a later failure
  // leaves the first change in place.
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
  return ExecuteSetupc("list", output) ? COM0COMListedPortName(output, aIndex) : std::string();
}

int COM0COMFindIndex(const std::string& aPortName) {
  std::string output;
  if (!IsValidPortName(aPortName) || !ExecuteSetupc("list", output)) {
    return -1;
  }
  return COM0COMListedIndex(output, aPortName);
}

bool COM0COMRemove(int aIndex) {
  std::string output;
  // remove takes the bare pair index, not a side name.
  return ExecuteSetupc("remove " + std::to_string(aIndex), output) && COM0COMRemoved(output);
}

std::vector<std::string> COM0COMBusyNames() {
  std::string output;
  return ExecuteSetupc("busynames com*", output) ? COM0COMOutputLines(output)
                                                 : std::vector<std::string>{};
}

}  // namespace vx8
