// The one way internal failures are raised: an assertion-failure exception whose text is the failed
// expectation followed by " (<unit>, line <n>)", the unit being the source file's name without folder
// and extension. Callers and tests compare the text up to " (" and never the line number.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmo {

class EAssertionFailed : public std::runtime_error {
 public:
  explicit EAssertionFailed(const std::string& Text) : std::runtime_error(Text) {}
  // The expectation alone, without the " (unit, line n)" completion.
  std::string Expectation() const;
};

// Completes Message as "%s (%s, line %d)" with the caller's unit and line.
std::string AssertionText(std::string_view Message,
                          std::source_location Where = std::source_location::current());

// Raises EAssertionFailed with AssertionText(Message, Where).
[[noreturn]] void AssertFail(std::string_view Message,
                             std::source_location Where = std::source_location::current());

// Raises when Condition is false.
inline void Assert(bool Condition, std::string_view Message,
                   std::source_location Where = std::source_location::current()) {
  if (!Condition) AssertFail(Message, Where);
}

}  // namespace murmo
