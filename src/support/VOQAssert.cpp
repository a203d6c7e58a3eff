/*
 * Builds assertion texts from a message and a source location and raises them as EAssertionFailed.
 */
#include "support/VOQAssert.h"

namespace murmo {

namespace {

std::string_view UnitName(std::string_view Path) {
  // Both kinds of separator are searched for, and the name is cut at its first full stop:
  // "src/a.b.cpp" gives "a".
  const auto Slash = Path.find_last_of("/\\");
  if (Slash != std::string_view::npos) Path.remove_prefix(Slash + 1);
  const auto Dot = Path.find('.');
  if (Dot != std::string_view::npos) Path = Path.substr(0, Dot);
  return Path;
}

}  // namespace

std::string EAssertionFailed::Expectation() const {
  const std::string Text = what();
  // The last " (" is taken, so a message that itself contains " (" keeps it.
  const auto Cut = Text.rfind(" (");
  return Cut == std::string::npos ? Text : Text.substr(0, Cut);
}

std::string AssertionText(std::string_view Message, std::source_location Where) {
  std::string Text(Message);
  Text += " (";
  Text += UnitName(Where.file_name());
  Text += ", line ";
  Text += std::to_string(Where.line());
  Text += ")";
  return Text;
}

void AssertFail(std::string_view Message, std::source_location Where) {
  throw EAssertionFailed(AssertionText(Message, Where));
}

}  // namespace murmo
