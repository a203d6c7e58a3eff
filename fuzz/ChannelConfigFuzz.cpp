// The channel configuration: LoadFromString of arbitrary data must never read past it and must
// replace every field (loading the same data twice, or after other data, gives the same result).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "connection/VOQServerChannel.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

std::string Fields(const TVOQServerChannelConfig& C) {
  std::string Out;
  for (const std::string* Text : {&C.Text0, &C.Notice, &C.Text2, &C.Text3, &C.Text8, &C.Text10,
                                  &C.Text11, &C.Text12, &C.Text13, &C.Text14}) {
    Out += std::to_string(Text->size()) + ":" + *Text + "|";
  }
  for (const bool Flag : {C.Flag4, C.Flag5, C.Flag6, C.Flag7, C.Flag9}) Out += Flag ? '1' : '0';
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TInput In(Data, Size);
  const std::string First(In.Text());
  const std::string Second(In.All());

  TVOQServerChannelConfig Fresh;
  Fresh.LoadFromString(Second);
  TVOQServerChannelConfig Reused;
  Reused.LoadFromString(First);
  Reused.LoadFromString(Second);
  Check(Fields(Fresh) == Fields(Reused), "every load replaces every field", Second);
  Check(Fresh.Text12.find('#') == std::string::npos, "element 12 holds no \"#\"", Fresh.Text12);
  return 0;
}
