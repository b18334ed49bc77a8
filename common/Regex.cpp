/*
 * Wraps PCRE2's 8-bit API. The constructor compiles the pattern once into FCode, a shared pointer
 * whose deleter frees the code. Find creates fresh match data on each call, so a TRegex holds no
 * per-match state. A TRegexMatch keeps shared pointers to both the code and its match data, but
 * holds the subject only as a view, so the subject text must outlive the match. RemoveAll
 * repeatedly calls Find to collect the text between matches.
 */
#include "Regex.h"

// This must be defined before including pcre2.h to select the 8-bit function names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace vx8 {
namespace {

const pcre2_code* Code(const std::shared_ptr<const void>& aCode) {
  return static_cast<const pcre2_code*>(aCode.get());
}

}  // namespace

TRegex::TRegex(std::string_view aPattern, unsigned aOptions) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Only the IgnoreCase bit is mapped; any other option bits are ignored.
  const std::uint32_t options = (aOptions & IgnoreCase) != 0 ? PCRE2_CASELESS : 0U;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern.data()), aPattern.size(),
                                   options, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    // PCRE2 writes its text for the error code into the 256-unit buffer. The offset says where in
    // the pattern compiling stopped.
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("regular expression \"" + std::string(aPattern) + "\" at " +
                                std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(message));
  }
  FCode = std::shared_ptr<const void>(
      code, [](const void* p) { pcre2_code_free(static_cast<pcre2_code*>(const_cast<void*>(p))); });
}

std::optional<TRegexMatch> TRegex::Find(std::string_view aSubject, std::size_t aStart,
                                        bool aAllowEmpty) const {
  // Match data created from the pattern has one offset pair per capture group plus one for the
  // whole match.
  std::shared_ptr<void> data(
      pcre2_match_data_create_from_pattern(Code(FCode), nullptr),
      [](void* p) { pcre2_match_data_free(static_cast<pcre2_match_data*>(p)); });
  if (!data) {
    throw std::bad_alloc();
  }
  const std::uint32_t options = aAllowEmpty ? 0U : PCRE2_NOTEMPTY;
  const int rc =
      pcre2_match(Code(FCode), reinterpret_cast<PCRE2_SPTR>(aSubject.data()), aSubject.size(),
                  aStart, options, static_cast<pcre2_match_data*>(data.get()), nullptr);
  // "No match" and matching errors alike give an empty result.
  if (rc < 0) {
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(static_cast<pcre2_match_data*>(data.get()));
  TRegexMatch match;
  match.FSubject = aSubject;
  match.FCode = FCode;
  match.FData = std::move(data);
  match.FBegin = ovector[0];
  match.FEnd = ovector[1];
  return match;
}

std::string TRegex::RemoveAll(std::string_view aSubject) const {
  std::string result;
  std::size_t position = 0;
  // The condition is <= so that an empty match at the very end can still be found.
  while (position <= aSubject.size()) {
    auto match = Find(aSubject, position);
    if (!match) {
      break;
    }
    result.append(aSubject.substr(position, match->Begin() - position));
    // After an empty match the position moves on by one and that character is kept. Example: "x*"
    // on "ab" matches empty at 0, 1 and 2, keeps 'a' and 'b', reaches 3 and stops, so the result
    // is "ab".
    position = match->End() > match->Begin() ? match->End() : match->End() + 1;
    if (match->End() == match->Begin() && match->Begin() < aSubject.size()) {
      result.push_back(aSubject[match->Begin()]);
    }
  }
  // The text after the last match is appended.
  if (position < aSubject.size()) {
    result.append(aSubject.substr(position));
  }
  return result;
}

std::optional<std::string_view> TRegexMatch::Group(unsigned aNumber) const {
  auto* data = static_cast<pcre2_match_data*>(FData.get());
  // A group number beyond the pattern's groups gives nothing rather than reading past the offset
  // vector.
  if (aNumber >= pcre2_get_ovector_count(data)) {
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::size_t start = ovector[2 * static_cast<std::size_t>(aNumber)];
  const std::size_t end = ovector[2 * static_cast<std::size_t>(aNumber) + 1];
  if (start == PCRE2_UNSET) {
    return std::nullopt;
  }
  return FSubject.substr(start, end - start);
}

std::optional<std::string_view> TRegexMatch::Group(std::string_view aName) const {
  // The copy gives PCRE2 the null-terminated name it needs.
  const std::string name(aName);
  const int number = pcre2_substring_number_from_name(static_cast<const pcre2_code*>(FCode.get()),
                                                      reinterpret_cast<PCRE2_SPTR>(name.c_str()));
  // A negative result means no group has that name.
  if (number < 0) {
    return std::nullopt;
  }
  return Group(static_cast<unsigned>(number));
}

}  // namespace vx8
