/*
 * Takes identification texts apart with regular expressions: the name is what is left after
 * stripping the identifier tokens, the tech number word and the version, and the title combines
 * name and version. Every result is trimmed of ASCII white space.
 */
#include "IDReadUtilityUnit.h"

#include <array>

#include "Regex.h"

namespace vx8 {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
// Only a small r here; IDName compiles it ignoring case, so it strips "R1.05" as well.
constexpr std::string_view kVersionPattern = "[r]\\d[.]\\d{1,3}\\s?";

std::string Trim(std::string_view aText) {
  const auto first = aText.find_first_not_of(kWhiteSpace);
  // An empty or all-white-space text gives an empty string.
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = aText.find_last_not_of(kWhiteSpace);
  return std::string(aText.substr(first, last - first + 1));
}

std::string FirstMatch(const TRegex& aPattern, std::string_view aText) {
  const auto match = aPattern.Find(aText, 0, false);
  return match ? Trim(match->Text()) : std::string{};
}

}  // namespace

std::string IDName(std::string_view aText) {
  // Built once on the first call and reused; each pattern in turn removes all of its matches from
  // what the earlier ones left.
  static const std::array<TRegex, 5> patterns{
      TRegex("EAL=[0-9a-f]{4}\\s?", TRegex::IgnoreCase),
      TRegex("PID=[0-9a-f]{4}\\s?", TRegex::IgnoreCase),
      TRegex("VID=[0-9a-f]{4}\\s?", TRegex::IgnoreCase),
      TRegex("(\\d{8}[^\\s]*)\\s", TRegex::IgnoreCase),
      TRegex(kVersionPattern, TRegex::IgnoreCase),
  };
  std::string text(aText);
  for (const auto& pattern : patterns) {
    text = pattern.RemoveAll(text);
  }
  return Trim(text);
}

std::string IDTechNumber(std::string_view aText) {
  // The optional white-space char after the digits is matched but trimmed away, so a result is
  // exactly eight digits.
  static const TRegex pattern("\\d{8}\\s?");
  return FirstMatch(pattern, aText);
}

std::string IDVersion(std::string_view aText) {
  static const TRegex pattern(kVersionPattern);
  return FirstMatch(pattern, aText);
}

std::string IDTitle(std::string_view aText) {
  const std::string name = IDName(aText);
  const std::string version = IDVersion(aText);
  if (!name.empty() && !version.empty()) {
    return name + " (" + version + ")";
  }
  if (!name.empty()) {
    return name;
  }
  // With no name left the raw text is returned, even when a version was found.
  return std::string(aText);
}

}  // namespace vx8
