// Test helper: runs a call and gives the expectation text of the assertion failure it raised.
#pragma once

#include <string>

#include "support/VOQAssert.h"

namespace murmo::test {

inline const std::string NoFailure = "(no failure)";

template <typename Call>
std::string FailureText(Call&& Run) {
  try {
    Run();
  } catch (const EAssertionFailed& Failure) {
    return Failure.Expectation();
  }
  return NoFailure;
}

}  // namespace murmo::test
