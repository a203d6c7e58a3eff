// The launcher string: Parse of arbitrary text (plain, encoded, encoded several times over) and
// DecodeText of arbitrary digits. Properties: DecodeText undoes EncodeText; the encoded form of a
// plain text parses exactly as the plain text does (same fields, or both refused).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "control/ChatActiveXInputs.h"

using namespace murmo;
using murmo::fuzz::Check;

namespace {

struct TOutcome {
  bool Refused = false;
  TLauncherInput Fields;
};

TOutcome ParseOf(std::string_view Text) {
  TOutcome Result;
  try {
    Result.Fields.Parse(Text, [] { return 4242u; });
  } catch (const std::exception&) {
    Result.Refused = true;
  }
  return Result;
}

bool SameFields(const TLauncherInput& A, const TLauncherInput& B) {
  return A.UserName == B.UserName && A.UserID == B.UserID && A.ServerHost == B.ServerHost &&
         A.RoomID == B.RoomID && A.Rank == B.Rank && A.RoleTag == B.RoleTag &&
         A.ListCaption == B.ListCaption && A.IconIndex == B.IconIndex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);

  const std::string Encoded = TLauncherInput::EncodeText(Text);
  Check(TLauncherInput::DecodeText(Encoded) == Text, "DecodeText undoes EncodeText", Encoded);

  const TOutcome Plain = ParseOf(Text);
  const std::string Joined = TLauncherInput::JoinLines(Text);
  const TOutcome Coded = ParseOf("#" + TLauncherInput::EncodeText(Joined));
  Check(Plain.Refused == Coded.Refused, "the encoded form is refused exactly when the plain one is",
        Joined);
  if (!Plain.Refused)
    Check(SameFields(Plain.Fields, Coded.Fields), "the encoded form gives the same fields", Joined);

  // Arbitrary text as the encoded form.
  try {
    TLauncherInput Fields;
    Fields.Decode(Text, [] { return 7u; });
  } catch (const std::exception&) {
  }
  return 0;
}
