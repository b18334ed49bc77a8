/*
 * Builds and reads back systemd unit files for a service. SystemdUnitText escapes each value for
 * the context it lands in and refuses control characters, which could end a line early.
 * ParseSystemdUnit reverses those escapes when it reads ExecStart= and Environment= from the
 * [Service] section. EscapeSpecifiers and QuoteWord serve the writing side; Trim, ReplaceAll and
 * SplitWords serve the reading side.
 */
#include "platform/linux/SystemdUnit.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vx8::platform::detail {
namespace {

bool IsAsciiAlnum(char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') ||
         (aChar >= '0' && aChar <= '9');
}

bool IsControl(char aChar) {
  const auto code = static_cast<unsigned char>(aChar);
  return code < 0x20 || code == 0x7F;
}

// Any byte below 0x20, or 0x7F, is refused; that includes newline, which would otherwise end the
// setting and start a new line of the unit file.
void RefuseControls(std::string_view aText, const char* aWhat) {
  if (std::any_of(aText.begin(), aText.end(), IsControl)) {
    throw std::system_error(EINVAL, std::generic_category(), aWhat);
  }
}

// A value of a unit setting: '%' starts a specifier, so it is doubled.
std::string EscapeSpecifiers(std::string_view aText) {
  std::string text;
  for (const char c : aText) {
    text += c;
    if (c == '%') {
      text += '%';
    }
  }
  return text;
}

// One word of a command line or an assignment list; in a command line '$' starts a variable
// and is doubled too. Quoted unless it is plain.
std::string QuoteWord(std::string_view aWord, bool aCommandLine) {
  std::string text;
  for (const char c : aWord) {
    text += c;
    // Escaping happens before the plainness test, so "50%" becomes 50%% and stays unquoted because
    // '%' is in the plain set; an empty word is never plain and becomes "".
    if (c == '%' || (aCommandLine && c == '$')) {
      text += c;
    }
  }
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsAsciiAlnum(c) || std::string_view("/._+-=:,@%$").find(c) != std::string_view::npos;
  });
  if (plain) {
    return text;
  }
  std::string quoted = "\"";
  // Inside quotes only backslash and double quote need escaping, so a"b becomes "a\"b".
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + '"';
}

std::string_view Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = aText.find_last_not_of(" \t\r");
  return aText.substr(first, last - first + 1);
}

std::string ReplaceAll(std::string_view aText, std::string_view aFrom, std::string_view aTo) {
  std::string text;
  std::size_t at = 0;
  for (;;) {
    const auto found = aText.find(aFrom, at);
    if (found == std::string_view::npos) {
      text.append(aText.substr(at));
      return text;
    }
    text.append(aText.substr(at, found - at)).append(aTo);
    // The search resumes after the matched text, so a replacement is never scanned again: "%%%"
    // with "%%" to "%" gives "%%".
    at = found + aFrom.size();
  }
}

// Splits a value into words as systemd does: blanks separate, double and single quotes group,
// a backslash escapes the next character (\n, \t, \r and \s stand for their characters).
std::vector<std::string> SplitWords(std::string_view aValue) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = '\0';
  for (std::size_t i = 0; i < aValue.size(); ++i) {
    const char c = aValue[i];
    // The escape branch comes first, so escapes are decoded inside quotes too; a trailing lone
    // backslash falls through and is kept as an ordinary character.
    if (c == '\\' && i + 1 < aValue.size()) {
      const char next = aValue[++i];
      switch (next) {
        case 'n':
          word += '\n';
          break;
        case 't':
          word += '\t';
          break;
        case 'r':
          word += '\r';
          break;
        case 's':
          word += ' ';
          break;
        default:
          word += next;
          break;
      }
      inWord = true;
    } else if (quote != '\0') {
      if (c == quote) {
        quote = '\0';
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // inWord is set at the opening quote, so '' yields an empty word.
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

std::string ServiceUnitBaseName(std::string_view aName) {
  // "VX8-Agent" gives "vx8-agent"; "vx8.service" gives an empty string because of the dot.
  if (aName.empty() || aName.size() > 64) {
    return {};
  }
  std::string name;
  for (const char c : aName) {
    if (!IsAsciiAlnum(c) && c != '_' && c != '-') {
      return {};
    }
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

std::uint32_t SystemdServiceState(std::string_view aLoadState, std::string_view aActiveState) {
  if (aLoadState == "not-found" || aLoadState.empty()) {
    return ServiceStateUnknown;
  }
  if (aActiveState == "active" || aActiveState == "reloading") {
    return ServiceStateRunning;
  }
  if (aActiveState == "activating") {
    return ServiceStateStartPending;
  }
  if (aActiveState == "deactivating") {
    return ServiceStateStopPending;
  }
  if (aActiveState == "inactive" || aActiveState == "failed") {
    return ServiceStateStopped;
  }
  return ServiceStateUnknown;
}

std::string SystemdUnitText(const TServiceDefinition& aDefinition) {
  if (!aDefinition.Program.is_absolute()) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "service program path is not absolute");
  }
  RefuseControls(aDefinition.Description, "service description");
  RefuseControls(aDefinition.DisplayName, "service display name");
  RefuseControls(aDefinition.Program.native(), "service program path");
  std::string environment;
  for (const auto& [name, value] : aDefinition.Environment) {
    RefuseControls(name, "service environment");
    RefuseControls(value, "service environment");
    // The whole NAME=VALUE pair is one word, so a value containing a blank is quoted as a unit, as
    // in "A=x y".
    environment += "Environment=" + QuoteWord(name + "=" + value, false) + "\n";
  }
  // Only DisplayName needs EscapeSpecifiers; Description lands in a comment line. The program path
  // is quoted as a command line, so '%' and '$' are doubled.
  return "# " + aDefinition.Description +
         "\n"
         "\n"
         "[Unit]\n"
         "Description=" +
         EscapeSpecifiers(aDefinition.DisplayName) +
         "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         QuoteWord(aDefinition.Program.native(), true) + "\n" + environment +
         "Restart=on-failure\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=" +
         std::to_string(ServiceStopSeconds) +
         "\n"
         "LimitNOFILE=65536\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

TUnitExec ParseSystemdUnit(std::string_view aText) {
  TUnitExec exec;
  bool inService = false;
  std::size_t at = 0;
  // Using <= lets the piece after the last newline, even an empty one, count as a line; at then
  // passes the size and the loop ends.
  while (at <= aText.size()) {
    auto end = aText.find('\n', at);
    if (end == std::string_view::npos) {
      end = aText.size();
    }
    const auto line = Trim(aText.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      // Any other section header ends [Service], so keys in [Unit] or [Install] are ignored.
      inService = line == "[Service]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inService || equals == std::string_view::npos) {
      continue;
    }
    const auto key = Trim(line.substr(0, equals));
    // %% is undone in every value before the keys are told apart; ExecStart words also have $$
    // undone after splitting.
    auto value = ReplaceAll(Trim(line.substr(equals + 1)), "%%", "%");
    if (key == "ExecStart") {
      // Prefixes that change how systemd runs the command do not change what it runs.
      const auto prefix = value.find_first_not_of("@-:+!");
      value.erase(0, prefix == std::string::npos ? value.size() : prefix);
      // A later ExecStart= replaces the earlier words instead of adding to them.
      exec.Argv.clear();
      for (auto& word : SplitWords(value)) {
        exec.Argv.push_back(ReplaceAll(word, "$$", "$"));
      }
    } else if (key == "Environment") {
      // An empty Environment= drops every assignment gathered so far.
      if (value.empty()) {
        exec.Environment.clear();
      }
      for (auto& word : SplitWords(value)) {
        // Words without '=', or with an empty name such as "=x", are skipped.
        if (word.find('=') != std::string::npos && word.front() != '=') {
          exec.Environment.push_back(std::move(word));
        }
      }
    }
  }
  return exec;
}

}  // namespace vx8::platform::detail
