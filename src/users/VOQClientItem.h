// TVOQCLientItem: one user known to the client, filled from and written to the 15-field login data
// string, and updated by the avatar, rank and status messages. Owned by the client list (other
// users) or by the control (the local user, a derived class). User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murmo {

// Client kinds as the server labels them; on the wire each is one letter (U B C P W G). This
// control presents itself as ctC.
enum TClientType : uint8_t { ctU = 0, ctB = 1, ctC = 2, ctP = 3, ctW = 4, ctG = 5 };

// Avatar kinds; on the wire each is one letter (D B U).
enum TAvatarType : uint8_t { atD = 0, atB = 1, atU = 2 };

// The wire letter of a client type or avatar type; '\0' for a value outside the enumeration.
char ClientTypeLetter(TClientType Type);
char AvatarTypeLetter(TAvatarType Type);

class TVOQCLientItem {
 public:
  std::string IPAddress = "UNKNOWN";
  int32_t ConnectionNumber = 0;
  int32_t ListIndex = -1;
  std::string Name = "UNKNOWN";
  std::string DisplayName = "UNKNOWN";
  std::string Rank;
  std::string RoleTag;
  std::string Avatar;
  int32_t Position = -1;
  TAvatarType AvatarType = atD;
  TClientType ClientType = ctU;
  int32_t ExtraNumber = -100;
  std::string ExtraText;
  bool Starred = false;
  std::string SystemInfo;
  bool ShuttingDown = false;
  bool Away = false;
  std::string IconAndLabel;
  int32_t Channel = 0;

  TVOQCLientItem() = default;
  virtual ~TVOQCLientItem() = default;
  TVOQCLientItem(const TVOQCLientItem&) = default;
  TVOQCLientItem& operator=(const TVOQCLientItem&) = default;

  // Fills the item from a login data string. On failure the fields assigned before it keep their
  // new values (the item is left partly filled).
  void SetFromLoginDataString(std::string_view LoginData);
  // The login data string of the item. Fields are never escaped on the wire, so a text field
  // holding "," or ";", or a type outside its enumeration, fails with an assertion naming the field
  // instead of producing a string that reads back differently. A display name that itself begins
  // with "*" is written as it stands: that is how a launcher name asks for the star.
  std::string ToLoginDataString() const;
  // "name,avatar type letter,avatar data": sets AvatarType and Avatar (the name is the list's key).
  void SetAvatarFromString(std::string_view MsgData);
  // "display name,rank": sets Rank.
  void SetRankFromString(std::string_view MsgData);
  // "name,flag": Away becomes false when the flag is exactly "0", true otherwise.
  void SetStatusFromString(std::string_view MsgData);
};

}  // namespace murmo
