// TVOQMessage: one protocol message (type, payload, sequencing, channel), its comma-separated text form
// and the wrappers that join the text form to the cipher. A plain value: whoever holds it owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murmo {

// Message types this client sends or handles; every other type is referred to by number (0..73).
enum TMessageType : uint8_t {
  mtLogin = 1,
  mtWelcome = 2,
  mtProbe = 4,
  mtProbeReply = 5,
  mtShutdown = 6,
  mtPing = 7,
  mtReconnect = 8,
  mtClientJoined = 9,
  mtClientLeft = 10,
  mtLogoff = 11,
  mtClientList = 12,
  mtResendRequest = 13,
  mtAcknowledge = 14,
  mtSendPrivate = 15,
  mtAvatar = 16,
  mtRank = 17,
  mtAway = 19,
  mtBack = 20,
  mtChannelConfig = 25,
  mtMuted = 29,
  mtChatLine = 34,
  mtPrivateMessage = 35,
  mtAction = 36,
  mtServerNotice = 38,
  mtNotice = 39,
  mtDisconnect = 66,
};

constexpr uint8_t MaxMessageType = 73;

enum TSequenceType : uint8_t { stUnknown = 0, stSequenced = 1, stUnsequenced = 2, stAckRequested = 3 };

// Which layer of a client consumes a message type (0..13). Only tgtChat and tgtConnection have a
// consumer in this client.
enum TMessageTarget : uint8_t {
  tgtNone = 0,
  tgtChat = 1,
  tgtConnection = 3,
};

class TVOQMessage {
 public:
  uint8_t MessageType = 0;
  std::string Data;
  TSequenceType SequenceType = stUnknown;
  int32_t SequenceNumber = 0;
  int32_t Channel = -1;

  // An empty message: type 0, stUnknown, channel -1, empty payload.
  TVOQMessage() = default;
  // The typed constructor: type and channel set, sequence type from the type table. Raises "No sequence
  // type defined for this type of message" for 18, 37 and numbers above 73.
  TVOQMessage(uint8_t MessageType, int32_t Channel);

  static TVOQMessage CreateCopy(const TVOQMessage& Source) { return Source; }
  // Deciphers Text with Key and parses it. Any failure is raised as "Exception raised Create From
  // Encrypted String: " + Text + "\n" + the caught failure's text.
  static TVOQMessage CreateFromEncryptedString(std::string_view Text, std::string_view Key);

  // Parses the text form; anything malformed leaves MessageType 0. Failures of the type field
  // propagate (GetMessageTypeFromString).
  void FromString(std::string_view Text);
  // The text form: "CH<channel>,<sequence>,<type>,<payload>". Raises when the channel is negative.
  std::string ToString() const;
  // Appends the text form to Out (same rules as ToString).
  void AppendTo(std::string& Out) const;
  // VOQEncrypt(ToString(), Key), with the failure texts of the protocol.
  std::string ToEncrytedString(std::string_view Key) const;
  // The target of the message's type; raises "No Message target defined for this type of message" for
  // 18, 37 and numbers above 73.
  TMessageTarget GetMessageTarget() const;
};

// The type field of the text form to a type number, with the protocol's failure texts.
uint8_t GetMessageTypeFromString(std::string_view Text);

// The table lookups behind the typed constructor and GetMessageTarget, for a type number.
// Both raise for 18, 37 and numbers above 73.
TSequenceType SequenceTypeOf(uint8_t MessageType);
TMessageTarget MessageTargetOf(uint8_t MessageType);

}  // namespace murmo
