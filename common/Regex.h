#pragma once
// One small owner of a compiled PCRE2 pattern. Patterns work on bytes (no UTF mode), so they
// run unchanged over single-byte converter texts and over UTF-8 text alike; \w, \d and \s
// match ASCII only. A TRegex is immutable after construction and may be used from any
// number of threads at once (each match has its own match data).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vx8 {

class TRegexMatch {
 public:
  [[nodiscard]] std::string_view Text() const { return Group(0).value_or(std::string_view{}); }
  [[nodiscard]] std::size_t Begin() const { return FBegin; }
  [[nodiscard]] std::size_t End() const { return FEnd; }
  // A numbered or named group; empty when the group did not take part in the match.
  [[nodiscard]] std::optional<std::string_view> Group(unsigned aNumber) const;
  [[nodiscard]] std::optional<std::string_view> Group(std::string_view aName) const;

 private:
  friend class TRegex;
  std::string_view FSubject;
  std::shared_ptr<const void> FCode;  // keeps the pattern alive for named lookups
  std::shared_ptr<void> FData;
  std::size_t FBegin = 0;
  std::size_t FEnd = 0;
};

class TRegex {
 public:
  enum TOptions : unsigned { None = 0, IgnoreCase = 1 };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit TRegex(std::string_view aPattern, unsigned aOptions = None);

  // The first match at or after aStart; an empty match counts unless aAllowEmpty is false.
  [[nodiscard]] std::optional<TRegexMatch> Find(std::string_view aSubject, std::size_t aStart = 0,
                                                bool aAllowEmpty = true) const;
  [[nodiscard]] bool Matches(std::string_view aSubject) const { return Find(aSubject).has_value(); }
  // Every non-overlapping match removed.
  [[nodiscard]] std::string RemoveAll(std::string_view aSubject) const;

 private:
  std::shared_ptr<const void> FCode;
};

}  // namespace vx8
