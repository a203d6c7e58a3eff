/*
 * Fills the channel description from a "^"-separated string, taking each field by its position
 * once any "name:" prefix is cut off, so element names are never compared.
 */
#include "connection/VOQServerChannel.h"

#include <algorithm>

#include "protocol/VOQStringUtilities.h"

namespace murmo {

void TVOQServerChannelConfig::LoadFromString(std::string_view Data) {
  TSplitArray Elements = Split(Data, '^');
  for (std::string& Element : Elements) {
    const size_t Colon = Element.find(':');
    // Only the first colon is cut, so "a:b:c" keeps "b:c".
    if (Colon != std::string::npos) Element.erase(0, Colon + 1);
  }
  const auto Value = [&Elements](size_t Index) -> std::string {
    return Index < Elements.size() ? Elements[Index] : std::string();
  };
  const auto Flag = [&Elements](size_t Index) {
    return Index < Elements.size() && Elements[Index] == "1";
  };

  Text0 = Value(0);
  Notice = Value(1);
  Text2 = Value(2);
  Text3 = Value(3);
  Flag4 = Flag(4);
  Flag5 = Flag(5);
  Flag6 = Flag(6);
  Flag7 = Flag(7);
  Text8 = Value(8);
  Flag9 = Flag(9);
  Text10 = Value(10);
  Text11 = Value(11);
  Text12 = Value(12);
  std::replace(Text12.begin(), Text12.end(), '#', '^');
  Text13 = Value(13);
  // An element that is present but empty also falls back, giving the same value as the field's
  // default.
  if (Text13.empty()) Text13 = "voq";
  Text14 = Value(14);
}

}  // namespace murmo
