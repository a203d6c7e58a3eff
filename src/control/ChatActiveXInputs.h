// TLauncherInput: the fields of the launcher string that the page hands the control through Inputs,
// decoded from the plain ";"-separated form or the "#" encoded form. A plain value owned by the
// control; refilled by every Inputs put, and fields a failed parse does not reach keep their
// earlier values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace murmo {

class TLauncherInput {
 public:
  // Supplies the millisecond tick for names asked for with "RANDOM".
  using TTickSource = std::function<uint32_t()>;

  // The key of the encoded form, applied as a repeating XOR.
  static constexpr std::string_view EncodingKey = "MOSSYLANTERNSDRIFTOVERQUIETHARBORSATMIDNIGHTXQ";

  std::string UserName;     // field 0
  std::string UserID;       // field 1
  std::string ServerHost;   // field 2
  int32_t RoomID = 0;       // field 3
  int32_t Rank = 0;         // field 4
  std::string RoleTag;      // field 5
  std::string ListCaption;  // field 7
  std::string IconIndex;    // field 6

  // Fills the fields from a launcher string, plain or encoded (possibly encoded several times
  // over). The text ends at its first NUL; lines are trimmed of bytes <= 32 and joined. Raises when
  // fewer than eight fields are present, when field 3 or 4 or a triplet of the encoded form is not
  // a decimal integer, or when field 0, 1, 5, 6 or 7 holds a "," (such text would forge fields of
  // the login data). Fields are assigned in order 0..7, so a failure leaves the fields before it
  // set.
  void Parse(std::string_view Text, const TTickSource& Tick);
  // Decodes the encoded form given without its leading "#" and parses the plain text it yields.
  void Decode(std::string_view Encoded, const TTickSource& Tick);

  // The joined form of Text: cut at the first NUL, every line trimmed of bytes <= 32, no line
  // breaks.
  static std::string JoinLines(std::string_view Text);
  // The plain text of the encoded form (without "#"): decimal triplets (a last pair counts as one
  // more group, a single leftover character is ignored), each modulo 256, XORed with EncodingKey.
  static std::string DecodeText(std::string_view Encoded);
  // The inverse of DecodeText for texts the page would build: three digits per byte.
  static std::string EncodeText(std::string_view Plain);
};

}  // namespace murmo
