/*
 * Keeps one constant table of each message type's consumer layer and starting sequencing, and
 * converts messages to and from the text form "CH<channel>,<sequence>,<type>,<payload>".
 * FromString cuts at the first three commas, so the payload keeps any further commas, and any
 * malformed field leaves MessageType 0. AppendTo writes the fields back in the same order. The
 * encrypted forms wrap these with VOQDecrypt and VOQEncrypt and report their exceptions through
 * AssertFail.
 */
#include "protocol/VOQMessage.h"

#include <charconv>
#include <exception>

#include "protocol/VOQStringUtilities.h"
#include "protocol/voqencryption.h"
#include "support/VOQAssert.h"

namespace murmo {

namespace {

// One table row: the consuming layer, the sequencing a newly constructed message of this type
// gets, and whether the number is assigned.
struct TTypeEntry {
  TMessageTarget Target;
  TSequenceType Sequence;
  bool InUse;
};

// Takes the target as a plain int because the table uses layer numbers up to 13 that have no named
// enumerator; the enum's uint8_t base holds them.
constexpr TTypeEntry Entry(int Target, TSequenceType Sequence) {
  return {static_cast<TMessageTarget>(Target), Sequence, true};
}

// Row for the unassigned numbers 18 and 37; InUse false makes both lookups report instead of
// answering.
constexpr TTypeEntry Unused{tgtNone, stUnknown, false};

// Target and constructor sequence type of every type 0..73 (18 and 37 are not in use).
constexpr TTypeEntry TypeTable[MaxMessageType + 1] = {
    Entry(0, stUnknown),                                                                    // 0
    Entry(3, stUnsequenced), Entry(3, stUnsequenced), Entry(3, stUnsequenced),              // 1-3
    Entry(3, stAckRequested), Entry(3, stAckRequested),                                     // 4-5
    Entry(3, stUnsequenced), Entry(3, stSequenced), Entry(3, stUnsequenced),                // 6-8
    Entry(3, stSequenced), Entry(3, stSequenced),                                           // 9-10
    Entry(3, stUnsequenced), Entry(3, stUnsequenced), Entry(3, stUnsequenced),              // 11-13
    Entry(3, stUnsequenced),                                                                // 14
    Entry(3, stSequenced), Entry(3, stSequenced), Entry(3, stSequenced),                    // 15-17
    Unused,                                                                                 // 18
    Entry(3, stSequenced), Entry(3, stSequenced),                                           // 19-20
    Entry(2, stSequenced), Entry(2, stSequenced), Entry(2, stSequenced), Entry(2, stSequenced),  // 21-24
    Entry(1, stUnsequenced),                                                                // 25
    Entry(1, stSequenced), Entry(1, stSequenced), Entry(1, stSequenced),                    // 26-28
    Entry(1, stSequenced), Entry(1, stSequenced), Entry(1, stSequenced),                    // 29-31
    Entry(1, stSequenced), Entry(1, stSequenced), Entry(1, stSequenced),                    // 32-34
    Entry(1, stAckRequested), Entry(1, stSequenced),                                        // 35-36
    Unused,                                                                                 // 37
    Entry(1, stUnsequenced), Entry(1, stSequenced),                                         // 38-39
    Entry(2, stSequenced), Entry(2, stSequenced), Entry(2, stSequenced),                    // 40-42
    Entry(2, stSequenced), Entry(2, stSequenced), Entry(2, stSequenced),                    // 43-45
    Entry(2, stUnsequenced), Entry(2, stUnsequenced),                                       // 46-47
    Entry(2, stSequenced), Entry(2, stSequenced),                                           // 48-49
    Entry(4, stSequenced), Entry(4, stSequenced), Entry(4, stSequenced),                    // 50-52
    Entry(4, stUnsequenced), Entry(4, stSequenced), Entry(4, stSequenced),                  // 53-55
    Entry(6, stSequenced), Entry(6, stSequenced), Entry(7, stSequenced),                    // 56-58
    Entry(8, stSequenced), Entry(2, stSequenced),                                           // 59-60
    Entry(9, stSequenced), Entry(9, stSequenced), Entry(10, stSequenced),                   // 61-63
    Entry(10, stSequenced), Entry(11, stSequenced), Entry(3, stUnsequenced),                // 64-66
    Entry(12, stSequenced), Entry(13, stSequenced), Entry(1, stSequenced),                  // 67-69
    Entry(2, stSequenced), Entry(7, stSequenced), Entry(5, stUnsequenced),                  // 70-72
    Entry(4, stSequenced),                                                                  // 73
};

// The range is checked first, so a type above 73 never indexes past the table. Type 0 counts as in
// use, so the typed constructor accepts it and gives stUnknown.
bool InUse(uint8_t MessageType) { return MessageType <= MaxMessageType && TypeTable[MessageType].InUse; }

// Sixteen bytes hold any int32 (at most 11 characters, as in -2147483648), so ptr always marks the
// end of the digits.
void AppendNumber(std::string& Out, int32_t Value) {
  char Digits[16];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  Out.append(Digits, End);
}

}  // namespace

TSequenceType SequenceTypeOf(uint8_t MessageType) {
  if (!InUse(MessageType)) AssertFail("No sequence type defined for this type of message");
  return TypeTable[MessageType].Sequence;
}

TMessageTarget MessageTargetOf(uint8_t MessageType) {
  if (!InUse(MessageType)) AssertFail("No Message target defined for this type of message");
  return TypeTable[MessageType].Target;
}

// The sequence type comes from the table, so an unassigned number is reported by SequenceTypeOf;
// SequenceNumber stays 0 and Data stays empty.
TVOQMessage::TVOQMessage(uint8_t MessageType, int32_t Channel)
    : MessageType(MessageType), SequenceType(SequenceTypeOf(MessageType)), Channel(Channel) {}

TVOQMessage TVOQMessage::CreateFromEncryptedString(std::string_view Text, std::string_view Key) {
  TVOQMessage Message;
  // Channel starts at 0, not -1, so a channel field that fails to convert still leaves a channel
  // that AppendTo accepts.
  Message.Channel = 0;
  try {
    Message.FromString(VOQDecrypt(Text, Key));
  } catch (const std::exception& Failure) {
    std::string Why = "Exception raised Create From Encrypted String: ";
    Why += Text;
    Why += '\n';
    Why += Failure.what();
    AssertFail(Why);
  }
  return Message;
}

// "CH3,t12,35,hello" gives Channel 3, stAckRequested, SequenceNumber 12, type 35 and Data "hello".
// "CH0,,34,a,b" gives stUnsequenced, SequenceNumber -1 and Data "a,b".
void TVOQMessage::FromString(std::string_view Text) {
  MessageType = 0;
  SequenceType = stUnknown;
  if (Text.size() < 2) return;

  size_t Comma = Text.find(',');
  if (Comma == std::string_view::npos) return;
  const std::string_view Head = Text.substr(0, Comma);
  Text.remove_prefix(Comma + 1);
  if (Head.substr(0, 2) != "CH") return;
  TryStrToInt(Head.substr(2), Channel);  // a channel that does not convert keeps its previous value

  Comma = Text.find(',');
  if (Comma == std::string_view::npos) return;
  const std::string_view SequenceField = Text.substr(0, Comma);
  Text.remove_prefix(Comma + 1);
  Comma = Text.find(',');
  if (Comma == std::string_view::npos) return;
  const std::string_view TypeField = Text.substr(0, Comma);
  // The payload is taken before the sequence field is checked, so a message rejected below can
  // still carry Data and Channel.
  Data.assign(Text.substr(Comma + 1));

  if (SequenceField.empty()) {
    SequenceType = stUnsequenced;
    SequenceNumber = -1;
  } else if (SequenceField[0] >= '0' && SequenceField[0] <= '9') {
    SequenceType = stSequenced;
    if (!TryStrToInt(SequenceField, SequenceNumber)) return;
  } else if (SequenceField[0] == 't') {
    SequenceType = stAckRequested;
    if (!TryStrToInt(SequenceField.substr(1), SequenceNumber)) return;
  } else {
    return;
  }
  // The type is parsed last, and its failures are not caught here, so they reach the caller.
  MessageType = GetMessageTypeFromString(TypeField);
}

void TVOQMessage::AppendTo(std::string& Out) const {
  // This is checked before the channel, so a type-0 message writes the marker even when its
  // channel is -1.
  if (MessageType == 0) {
    Out += "INVALID MESSAGE";
    return;
  }
  if (Channel < 0) AssertFail("Channel Not specified in VOQMessage.tostring" + std::to_string(MessageType));
  Out += "CH";
  AppendNumber(Out, Channel);
  Out += ',';
  // "CH<channel>," is already written, so an unknown sequence type gives, for example,
  // "CH5,INVALID MESSAGE".
  switch (SequenceType) {
    case stUnknown:
      Out += "INVALID MESSAGE";
      return;
    case stSequenced:
      AppendNumber(Out, SequenceNumber);
      break;
    case stAckRequested:
      Out += 't';
      AppendNumber(Out, SequenceNumber);
      break;
    case stUnsequenced:
      break;
  }
  Out += ',';
  AppendNumber(Out, MessageType);
  Out += ',';
  Out += Data;
}

std::string TVOQMessage::ToString() const {
  std::string Result;
  Result.reserve(24 + Data.size());
  AppendTo(Result);
  return Result;
}

std::string TVOQMessage::ToEncrytedString(std::string_view Key) const {
  // An exception from VOQEncrypt becomes one AssertFail report with a fixed text, and its own
  // message is dropped.
  if (Key.empty()) AssertFail("Blank key passed to TVOQMessage.ToEncrytedString");
  std::string Result;
  try {
    Result = VOQEncrypt(ToString(), Key);
  } catch (const std::exception&) {
    AssertFail("Exception raised in TVOQMessage.ToEncrytedString");
  }
  if (Result.empty()) AssertFail("Blank result in TVOQMessage.ToEncrytedString");
  return Result;
}

TMessageTarget TVOQMessage::GetMessageTarget() const { return MessageTargetOf(MessageType); }

uint8_t GetMessageTypeFromString(std::string_view Text) {
  // The checks run in this order: empty, not a number, above 73, below 1. Numbers 18 and 37 pass
  // here; only the table lookups reject them.
  if (Text.empty()) AssertFail("O length message passed to GetMessageTypeFromString");
  int32_t Number = 0;
  if (!TryStrToInt(Text, Number)) {
    std::string Why = "Invalid input in GetMessageTypeFromString: ";
    Why += Text;
    Why += "   ";
    AssertFail(Why);
  }
  if (Number > MaxMessageType) AssertFail("Message type number is greater than73");
  if (Number < 1) AssertFail("Message type number is less than 0");
  return static_cast<uint8_t>(Number);
}

}  // namespace murmo
