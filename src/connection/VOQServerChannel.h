// TVOQServerChannelConfig: the chat channel's description as the server sends it in
// mtChannelConfig. A plain value owned by the chat formatter, which shows its Notice; the other
// fields are only stored.
#pragma once

#include <string>
#include <string_view>

namespace murmo {

class TVOQServerChannelConfig {
 public:
  std::string Text0;
  std::string Notice;
  std::string Text2;
  std::string Text3;
  bool Flag4 = false;
  bool Flag5 = false;
  bool Flag6 = false;
  bool Flag7 = false;
  std::string Text8;
  bool Flag9 = false;
  std::string Text10 = "0";
  std::string Text11;
  std::string Text12;
  std::string Text13 = "voq";
  std::string Text14;

  // Replaces every field from Data: elements separated by "^", each "name:value" (everything up to
  // and including the first ":" is dropped; an element without ":" is all value). Booleans are true
  // only for the value "1"; every "#" of element 12 becomes "^"; Text13 is "voq" when element 13 is
  // missing or empty. Elements 0 to 12 should be present; the fields of missing ones are left empty
  // (false), never read past the data.
  void LoadFromString(std::string_view Data);
};

}  // namespace murmo
