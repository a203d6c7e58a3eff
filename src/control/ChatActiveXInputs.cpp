/*
 * Reads the launcher's input. Multi-line text is trimmed and joined into one line. A leading "#"
 * marks an encoded form, three decimal digits per byte XORed with a repeating key, which is
 * decoded and parsed again. The plain form is eight ";"-separated fields stored on TLauncherInput.
 * Fields that travel in the login data must hold no comma and the integer fields must parse, and
 * either failure raises through AssertFail. Tick supplies the numbers for fields given as
 * "RANDOM".
 */
#include "control/ChatActiveXInputs.h"

#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"

namespace murmo {

namespace {

constexpr size_t FieldCount = 8;

bool IsTrimmed(char C) {
  // Byte values 0 to 32 count as blank: every control character and the space.
  return static_cast<unsigned char>(C) <= 32;
}

std::string_view Trim(std::string_view Line) {
  while (!Line.empty() && IsTrimmed(Line.front())) Line.remove_prefix(1);
  while (!Line.empty() && IsTrimmed(Line.back())) Line.remove_suffix(1);
  return Line;
}

// A field that travels inside the login data string, where "," separates fields.
const std::string& LoginField(const std::string& Field, std::string_view Name) {
  if (Field.find(',') != std::string::npos) {
    AssertFail(std::string("Launcher field ") + std::string(Name) +
               " holds a comma in TLauncherInput.Parse");
  }
  return Field;
}

int32_t IntegerField(const std::string& Field, std::string_view Name) {
  int32_t Value = 0;
  if (!TryStrToInt(Field, Value)) {
    AssertFail("'" + Field + "' is not a valid integer value for " + std::string(Name) +
               " in TLauncherInput.Parse");
  }
  return Value;
}

}  // namespace

std::string TLauncherInput::JoinLines(std::string_view Text) {
  // Anything from the first NUL on is ignored, as if the text ended there.
  const size_t Nul = Text.find('\0');
  if (Nul != std::string_view::npos) Text = Text.substr(0, Nul);
  std::string Joined;
  Joined.reserve(Text.size());
  size_t Start = 0;
  // After a trailing break Start equals the size, which yields one last empty piece before the
  // loop ends.
  while (Start <= Text.size()) {
    size_t End = Text.find_first_of("\r\n", Start);
    if (End == std::string_view::npos) End = Text.size();
    // Pieces are joined with nothing between them, so "ab \r\n cd" becomes "abcd".
    Joined += Trim(Text.substr(Start, End - Start));
    if (End == Text.size()) break;
    // CR LF is one break; a lone CR or LF is one break too.
    Start = End + ((Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ? 2 : 1);
  }
  return Joined;
}

std::string TLauncherInput::DecodeText(std::string_view Encoded) {
  std::string Plain;
  Plain.reserve(Encoded.size() / 3 + 1);
  // Groups start at 0, 3, 6, ... while the start is before the last character, so a trailing
  // single character is left out and a trailing pair forms one more group.
  for (size_t Start = 0; Start + 1 < Encoded.size(); Start += 3) {
    const std::string Group(Encoded.substr(Start, 3));
    int32_t Value = 0;
    if (!TryStrToInt(Group, Value)) {
      AssertFail("'" + Group + "' is not a valid integer value in TLauncherInput.Decode");
    }
    // Folds any parsed value into 0..255: 300 gives 44 and -1 gives 255.
    const int32_t Byte = ((Value % 256) + 256) % 256;
    Plain += static_cast<char>(Byte);
  }
  for (size_t I = 0; I < Plain.size(); ++I) {
    // The key repeats over the bytes by position; EncodeText XORs with the same key at the same
    // positions before writing the digits.
    Plain[I] = static_cast<char>(Plain[I] ^ EncodingKey[I % EncodingKey.size()]);
  }
  return Plain;
}

std::string TLauncherInput::EncodeText(std::string_view Plain) {
  std::string Encoded;
  Encoded.reserve(Plain.size() * 3);
  for (size_t I = 0; I < Plain.size(); ++I) {
    const unsigned Byte =
        static_cast<unsigned char>(Plain[I] ^ EncodingKey[I % EncodingKey.size()]);
    // Each byte becomes exactly three zero-padded decimal digits: 7 is written "007".
    Encoded += static_cast<char>('0' + Byte / 100);
    Encoded += static_cast<char>('0' + Byte / 10 % 10);
    Encoded += static_cast<char>('0' + Byte % 10);
  }
  return Encoded;
}

void TLauncherInput::Decode(std::string_view Encoded, const TTickSource& Tick) {
  Parse(DecodeText(Encoded), Tick);
}

void TLauncherInput::Parse(std::string_view Text, const TTickSource& Tick) {
  const std::string Joined = JoinLines(Text);
  // The decoded text goes back through Parse, so it is joined again and may itself start with "#".
  if (!Joined.empty() && Joined.front() == '#') {
    Decode(std::string_view(Joined).substr(1), Tick);
    return;
  }
  const TSplitArray Fields = Split(Joined, ';');
  // Fields beyond the eighth are ignored.
  if (Fields.size() < FieldCount) {
    AssertFail("Launcher string has " + std::to_string(Fields.size()) +
               " fields, 8 expected, in TLauncherInput.Parse");
  }
  UserName = LoginField(Fields[0], "UserName");
  UserID = LoginField(Fields[1], "UserID");
  // Unlike the fields that go into the login data, ServerHost is not checked for commas.
  ServerHost = Fields[2];
  RoomID = IntegerField(Fields[3], "RoomID");
  Rank = IntegerField(Fields[4], "Rank");
  RoleTag = LoginField(Fields[5], "RoleTag");
  IconIndex = LoginField(Fields[6], "IconIndex");
  ListCaption = LoginField(Fields[7], "ListCaption");

  // Tick is called once for each field, so the two numbers may differ.
  if (UserName == "RANDOM") UserName = "User" + std::to_string(Tick());
  if (UserID == "RANDOM") UserID = std::to_string(Tick());
}

}  // namespace murmo
