/*
 * Converts a user between the comma-separated login data string and the fields of TVOQCLientItem,
 * and applies the shorter avatar, rank and status messages to an item that already exists. The two
 * letter tables turn the type enumerations into single wire letters and back, a letter's position
 * in its table being its enum value. Parsing splits on commas and reads each field by its fixed
 * position, so reading and writing must keep the same fifteen-field order. Malformed input goes to
 * Assert or AssertFail rather than being corrected.
 */
#include "users/VOQClientItem.h"

#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"

namespace murmo {

namespace {

// The position in each string is the enum value: 'C' sits at index 2, matching ctC = 2, so
// reordering the letters changes the meaning of every type on the wire.
constexpr char kClientTypeLetters[] = "UBCPWG";
constexpr char kAvatarTypeLetters[] = "DBU";

// Reads a type letter (the first character of Field); false when it is missing or not one of
// Letters.
template <typename TEnum>
bool ReadTypeLetter(std::string_view Field, std::string_view Letters, TEnum& Value) {
  // Only the first character is examined, so "Cx" still reads as ctC; an empty field is refused
  // instead of being read as some letter.
  if (Field.empty()) return false;
  const auto At = Letters.find(Field.front());
  if (At == std::string_view::npos) return false;
  // The found index is cast straight to the enum, which holds only because the tables list their
  // letters in enum order.
  Value = static_cast<TEnum>(At);
  return true;
}

// Used for ExtraNumber and Position, where non-numeric text is an error; Channel is read
// separately with a fallback instead.
int32_t ReadInteger(const std::string& Field) {
  int32_t Value = 0;
  if (!TryStrToInt(Field, Value))
    AssertFail("'" + Field +
               "' is not a valid integer value in TVOQCLientItem.SetFromLoginDataString");
  return Value;
}

void AppendTextField(std::string& Out, std::string_view FieldName, const std::string& Text) {
  // Commas separate the fields of one user and semicolons separate users in the client list
  // message, so either character inside a text field would shift every later field when read back.
  if (Text.find_first_of(",;") != std::string::npos)
    AssertFail(std::string(FieldName) +
               " holds a comma or a semicolon in TVOQCLientItem.ToLoginDataString");
  Out += Text;
}

}  // namespace

char ClientTypeLetter(TClientType Type) {
  // sizeof counts the terminating NUL, so the bound is the six letters: ctG (5) gives 'G', while a
  // stray value 6 gives '\0', which ToLoginDataString asserts against.
  return Type < sizeof kClientTypeLetters - 1 ? kClientTypeLetters[Type] : '\0';
}

char AvatarTypeLetter(TAvatarType Type) {
  return Type < sizeof kAvatarTypeLetters - 1 ? kAvatarTypeLetters[Type] : '\0';
}

void TVOQCLientItem::SetFromLoginDataString(std::string_view LoginData) {
  Assert(!LoginData.empty(), "LoginData nil in TVOQCLientItem.SetFromLoginDataString");
  const TSplitArray Fields = Split(LoginData, ',');
  // Exactly 15 pieces are required; a text field holding a stray comma yields 16 and is refused
  // here rather than misread.
  if (Fields.size() != 15)
    AssertFail(
        "length of LoginData is not 15 in TVOQCLientItem.SetFromLoginDataString\nLoginData:" +
        std::string(LoginData));

  Name = Fields[0];
  const std::string& Shown = Fields[1];
  // Starred is only touched when the field has a character, so an empty display field leaves the
  // previous star flag as it was.
  if (!Shown.empty()) Starred = Shown.front() == '*';
  // The star is a marker and not part of the name: "*Ann" gives Starred true and DisplayName
  // "Ann", so lookups by display name use the name without it.
  DisplayName = Starred && !Shown.empty() ? Shown.substr(1) : Shown;
  if (!ReadTypeLetter(Fields[2], kClientTypeLetters, ClientType))
    AssertFail("UnRecognized Client Type in TVOQCLientItem.SetFromLoginDataString");
  RoleTag = Fields[3];
  Rank = Fields[4];
  if (!ReadTypeLetter(Fields[5], kAvatarTypeLetters, AvatarType))
    AssertFail("UnRecognized Avatar Type in TVOQCLientItem.SetFromLoginDataString");
  Avatar = Fields[6];
  ExtraNumber = ReadInteger(Fields[7]);
  ExtraText = Fields[8];
  IPAddress = Fields[9];
  Position = ReadInteger(Fields[10]);
  // Any text other than exactly "0", an empty field included, counts as away.
  Away = Fields[11] != "0";
  SystemInfo = Fields[12];
  IconAndLabel = Fields[13];
  // Unlike ExtraNumber and Position, an unreadable channel is not an error; it becomes -1.
  if (!TryStrToInt(Fields[14], Channel)) Channel = -1;
}

std::string TVOQCLientItem::ToLoginDataString() const {
  const char ClientLetter = ClientTypeLetter(ClientType);
  Assert(ClientLetter != '\0', "ClientType out of range in TVOQCLientItem.ToLoginDataString");
  const char AvatarLetter = AvatarTypeLetter(AvatarType);
  Assert(AvatarLetter != '\0', "AvatarType out of range in TVOQCLientItem.ToLoginDataString");

  std::string Out;
  Out.reserve(96 + Name.size() + DisplayName.size() + SystemInfo.size());
  AppendTextField(Out, "Name", Name);
  Out += ',';
  // Writing the star in front of the display name is what lets SetFromLoginDataString restore
  // Starred on the way back.
  if (Starred) Out += '*';
  AppendTextField(Out, "DisplayName", DisplayName);
  Out += ',';
  Out += ClientLetter;
  Out += ',';
  AppendTextField(Out, "RoleTag", RoleTag);
  Out += ',';
  AppendTextField(Out, "Rank", Rank);
  Out += ',';
  Out += AvatarLetter;
  Out += ',';
  AppendTextField(Out, "Avatar", Avatar);
  Out += ',';
  Out += std::to_string(ExtraNumber);
  Out += ',';
  AppendTextField(Out, "ExtraText", ExtraText);
  Out += ',';
  AppendTextField(Out, "IPAddress", IPAddress);
  Out += ',';
  Out += std::to_string(Position);
  Out += ',';
  // Reading treats everything but "0" as away, so writing '1' or '0' preserves the flag across a
  // round trip.
  Out += Away ? '1' : '0';
  Out += ',';
  AppendTextField(Out, "SystemInfo", SystemInfo);
  Out += ',';
  AppendTextField(Out, "IconAndLabel", IconAndLabel);
  Out += ',';
  // The fields leave in the order SetFromLoginDataString reads them, fifteen in all with Channel
  // last and no trailing comma.
  Out += std::to_string(Channel);
  return Out;
}

void TVOQCLientItem::SetAvatarFromString(std::string_view MsgData) {
  Assert(!MsgData.empty(), "msgData nil in TVOQCLientItem.SetAvatarFromString");
  const TSplitArray Fields = Split(MsgData, ',');
  // Avatar data holding a comma would split into more than three pieces and is refused here.
  Assert(Fields.size() == 3, "length of msgdata) is not 3 in TVOQCLientItem.SetAvatarFromString");
  if (!ReadTypeLetter(Fields[1], kAvatarTypeLetters, AvatarType))
    AssertFail("UnRecognized Avatar Type in TVOQCLientItem.SetAvatarFromString");
  Avatar = Fields[2];
}

void TVOQCLientItem::SetRankFromString(std::string_view MsgData) {
  Assert(!MsgData.empty(), "MsgData nil in TVOQCLientItem.SetRankFromString");
  const TSplitArray Fields = Split(MsgData, ',');
  Assert(Fields.size() == 2, "length of MsgData is not 2 in TVOQCLientItem.SetRankFromString");
  // Only the rank is taken; Fields[0] served the list as the display-name key.
  Rank = Fields[1];
}

void TVOQCLientItem::SetStatusFromString(std::string_view MsgData) {
  Assert(!MsgData.empty(), "MsgData nil in TVOQCLientItem.SetStatusFromString");
  const TSplitArray Fields = Split(MsgData, ',');
  Assert(Fields.size() == 2, "length of MsgData is not 2 in TVOQCLientItem.SetStatusFromString");
  Away = Fields[1] != "0";
}

}  // namespace murmo
