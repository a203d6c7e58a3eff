/*
 * Tests TVOQMessage, which holds a type from 1 to 73, a sequence type, a sequence number, a
 * channel and a data string. Its text form is "CH<channel>,<sequence>,<type>,<data>". The sequence
 * field is empty for unsequenced messages, a plain number for sequenced ones, and "t" plus a
 * number when an acknowledgement is requested. FromString parses this form, and ToString and
 * AppendTo write it. The wire form is the text enciphered with VOQEncrypt under a key, which
 * CreateFromEncryptedString reverses. A per-type table gives each type its sequence type and
 * target. Bad input either leaves type 0 or raises a failure, whose text FailureText captures.
 */
#include "protocol/VOQMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/FailureText.h"
#include "protocol/voqencryption.h"

namespace murmo {
namespace {

using test::FailureText;
using test::NoFailure;
using ::testing::StartsWith;

// Encryption and decryption must use the same key. The wrong-key case below uses a neighbouring
// address.
constexpr const char* Key = "10.0.0.1";

// A message that already holds a valid chat line, so that every parse shows what it resets.
TVOQMessage FilledMessage() {
  // Type 34 on channel 77 with sequence number 900. A parse that skips the channel leaves 77 in
  // place, so each case shows exactly which fields the parse overwrote.
  TVOQMessage Message(mtChatLine, 77);
  Message.SequenceNumber = 900;
  Message.Data = "old";
  return Message;
}

struct ParseCase {
  std::string Text;
  int Type;
  TSequenceType Sequence;
  int32_t Number;
  int32_t Channel;
  std::string Data;
};

TEST(FromStringTest, ParsesTheTextForm) {
  // The data is everything after the third comma, so commas inside it, including trailing ones,
  // survive. A non-numeric or empty channel keeps the earlier 77 while the rest still parses. A
  // negative channel is accepted as it stands.
  const std::vector<ParseCase> Cases = {
      {"CH5,,34,Ann,hi, there", 34, stUnsequenced, -1, 5, "Ann,hi, there"},
      {"CH5,12,34,Ann,hello, all", 34, stSequenced, 12, 5, "Ann,hello, all"},
      {"CH5,t17,7,", 7, stAckRequested, 17, 5, ""},
      {"CH99999999,t0,7,", 7, stAckRequested, 0, 99999999, ""},
      {"CH0,,1,a,b,c,,", 1, stUnsequenced, -1, 0, "a,b,c,,"},
      {"CH5,0,73,x", 73, stSequenced, 0, 5, "x"},
      {"CHx,,34,a", 34, stUnsequenced, -1, 77, "a"},  // the channel keeps its previous value
      {"CH,,34,a", 34, stUnsequenced, -1, 77, "a"},
      {"CH-3,,34,a", 34, stUnsequenced, -1, -3, "a"},
      {"CH5,,18,a", 18, stUnsequenced, -1, 5, "a"},  // any number 1..73 is a type here
  };
  for (const auto& Case : Cases) {
    // Each case starts from a freshly filled message, so nothing leaks from one case into the
    // next.
    TVOQMessage Message = FilledMessage();
    Message.FromString(Case.Text);
    EXPECT_EQ(Message.MessageType, Case.Type) << Case.Text;
    EXPECT_EQ(Message.SequenceType, Case.Sequence) << Case.Text;
    EXPECT_EQ(Message.SequenceNumber, Case.Number) << Case.Text;
    EXPECT_EQ(Message.Channel, Case.Channel) << Case.Text;
    EXPECT_EQ(Message.Data, Case.Data) << Case.Text;
  }
}

TEST(FromStringTest, MalformedTextsLeaveTypeZero) {
  // A broken "CH" prefix, a missing comma, or a bad sequence field leaves MessageType at 0 instead
  // of raising. Bad sequence fields include an upper-case T, a sign, trailing letters, a bare t,
  // or a number past 32 bits.
  const std::vector<std::string> Texts = {
      "",            "C",           "CH",          "CH5",           "CH5,",        "CH5,,34",
      "ch5,,34,x",   "XH5,,34,x",   "C5,,34,x",    "CH5,x1,34,a",   "CH5,T1,34,a", "CH5,-1,34,a",
      "CH5,1x,34,a", "CH5,t,34,a",  "CH5,tx,34,a", "CH5,99999999999,34,a",       " CH5,,34,a",
  };
  for (const auto& Text : Texts) {
    TVOQMessage Message = FilledMessage();
    Message.FromString(Text);
    EXPECT_EQ(Message.MessageType, 0) << "[" << Text << "]";
  }
}

// Unlike the sequence field, a bad type field raises. The texts match those of
// GetMessageTypeFromString in the next test.
TEST(FromStringTest, BadTypeFieldsRaise) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"CH5,,0,a", "Message type number is less than 0"},
      {"CH5,,-1,a", "Message type number is less than 0"},
      {"CH5,,74,a", "Message type number is greater than73"},
      {"CH5,,,a", "O length message passed to GetMessageTypeFromString"},
      {"CH5,7,3x,a", "Invalid input in GetMessageTypeFromString: 3x   "},
  };
  for (const auto& [Text, Expected] : Cases) {
    EXPECT_EQ(FailureText([&] { TVOQMessage().FromString(Text); }), Expected) << Text;
  }
}

TEST(GetMessageTypeFromStringTest, ConvertsOneToSeventyThree) {
  // Text that is not a number in the signed 32-bit range fails as invalid input, including text
  // with a leading space or the value 2147483648. Numbers in that range but outside 1 to 73 fail
  // on the range checks instead. "073" shows that leading zeros are accepted.
  const std::vector<std::pair<std::string, std::string>> Failing = {
      {"", "O length message passed to GetMessageTypeFromString"},
      {"abc", "Invalid input in GetMessageTypeFromString: abc   "},
      {" 7", "Invalid input in GetMessageTypeFromString:  7   "},
      {"2147483648", "Invalid input in GetMessageTypeFromString: 2147483648   "},
      {"74", "Message type number is greater than73"},
      {"2147483647", "Message type number is greater than73"},
      {"0", "Message type number is less than 0"},
      {"-5", "Message type number is less than 0"},
  };
  for (const auto& [Text, Expected] : Failing) {
    EXPECT_EQ(FailureText([&] { GetMessageTypeFromString(Text); }), Expected) << Text;
  }
  EXPECT_EQ(GetMessageTypeFromString("1"), 1);
  EXPECT_EQ(GetMessageTypeFromString("073"), 73);
  EXPECT_EQ(GetMessageTypeFromString("37"), 37);
}

// The fields are written in order channel, sequence field, type number, data, separated by commas.
// The data is written unchanged.
TEST(ToStringTest, WritesFourFields) {
  TVOQMessage Chat(mtChatLine, 5);
  Chat.SequenceNumber = 12;
  Chat.Data = "Ann,hello, all";
  EXPECT_EQ(Chat.ToString(), "CH5,12,34,Ann,hello, all");

  TVOQMessage Ping(mtPing, 5);
  Ping.SequenceType = stAckRequested;
  Ping.SequenceNumber = 0;
  EXPECT_EQ(Ping.ToString(), "CH5,t0,7,");

  TVOQMessage Login(mtLogin, 5);
  Login.SequenceNumber = 3;  // not written for an unsequenced message
  Login.Data = "Ann,1,2";
  EXPECT_EQ(Login.ToString(), "CH5,,1,Ann,1,2");

  TVOQMessage Unknown(mtChatLine, 5);
  // With stUnknown only the channel prefix is written before "INVALID MESSAGE". A default message,
  // with type 0 and channel -1, gives "INVALID MESSAGE" alone without raising, even though its
  // channel is unset.
  Unknown.SequenceType = stUnknown;
  EXPECT_EQ(Unknown.ToString(), "CH5,INVALID MESSAGE");

  TVOQMessage Empty;
  EXPECT_EQ(Empty.ToString(), "INVALID MESSAGE");

  // AppendTo adds to existing text rather than replacing it.
  std::string Out = "x";
  Chat.AppendTo(Out);
  EXPECT_EQ(Out, "xCH5,12,34,Ann,hello, all");
}

TEST(ToStringTest, RaisesWithoutAChannel) {
  // Channel -1 means no channel. The failure text ends with the type number, 34. AppendTo raises
  // before writing anything, so Out still holds "kept".
  TVOQMessage Chat(mtChatLine, -1);
  EXPECT_EQ(FailureText([&] { Chat.ToString(); }), "Channel Not specified in VOQMessage.tostring34");
  std::string Out = "kept";
  EXPECT_EQ(FailureText([&] { Chat.AppendTo(Out); }), "Channel Not specified in VOQMessage.tostring34");
  EXPECT_EQ(Out, "kept");
}

TEST(ConstructorTest, TakesTheSequenceTypeFromTheTable) {
  // A default message has type 0, stUnknown, channel -1 and empty data. Constructing with a type
  // looks its sequence type up in the table.
  const TVOQMessage Empty;
  EXPECT_EQ(Empty.MessageType, 0);
  EXPECT_EQ(Empty.SequenceType, stUnknown);
  EXPECT_EQ(Empty.Channel, -1);
  EXPECT_EQ(Empty.Data, "");

  EXPECT_EQ(TVOQMessage(mtPing, -1).SequenceType, stSequenced);
  EXPECT_EQ(TVOQMessage(mtPrivateMessage, -1).SequenceType, stAckRequested);
  EXPECT_EQ(TVOQMessage(0, 3).SequenceType, stUnknown);
  EXPECT_EQ(TVOQMessage(mtChatLine, 7).Channel, 7);
  // Types 18 and 37 and anything above 73 have no table entry, so both the constructor and
  // GetMessageTarget raise. Parsed sets MessageType directly so it can reach GetMessageTarget past
  // the constructor's check.
  for (const int Type : {18, 37, 74, 255}) {
    EXPECT_EQ(FailureText([&] { TVOQMessage(static_cast<uint8_t>(Type), -1); }),
              "No sequence type defined for this type of message")
        << Type;
    TVOQMessage Parsed;
    Parsed.MessageType = static_cast<uint8_t>(Type);
    EXPECT_EQ(FailureText([&] { Parsed.GetMessageTarget(); }), "No Message target defined for this type of message")
        << Type;
  }
}

struct TableRow {
  int From, To, Target;
  TSequenceType Sequence;
};

TEST(TypeTableTest, GivesTargetAndSequenceTypeOfEveryType) {
  // Each row covers the types From to To inclusive, sharing one target and one sequence type.
  // Types 18 and 37 appear in no row.
  const std::vector<TableRow> Rows = {
      {0, 0, 0, stUnknown},        {1, 3, 3, stUnsequenced},   {4, 5, 3, stAckRequested},
      {6, 6, 3, stUnsequenced},    {7, 7, 3, stSequenced},     {8, 8, 3, stUnsequenced},
      {9, 10, 3, stSequenced},     {11, 14, 3, stUnsequenced}, {15, 17, 3, stSequenced},
      {19, 20, 3, stSequenced},    {21, 24, 2, stSequenced},   {25, 25, 1, stUnsequenced},
      {26, 34, 1, stSequenced},    {35, 35, 1, stAckRequested}, {36, 36, 1, stSequenced},
      {38, 38, 1, stUnsequenced},  {39, 39, 1, stSequenced},   {40, 45, 2, stSequenced},
      {46, 47, 2, stUnsequenced},  {48, 49, 2, stSequenced},   {50, 52, 4, stSequenced},
      {53, 53, 4, stUnsequenced},  {54, 55, 4, stSequenced},   {56, 57, 6, stSequenced},
      {58, 58, 7, stSequenced},    {59, 59, 8, stSequenced},   {60, 60, 2, stSequenced},
      {61, 62, 9, stSequenced},    {63, 64, 10, stSequenced},  {65, 65, 11, stSequenced},
      {66, 66, 3, stUnsequenced},  {67, 67, 12, stSequenced},  {68, 68, 13, stSequenced},
      {69, 69, 1, stSequenced},    {70, 70, 2, stSequenced},   {71, 71, 7, stSequenced},
      {72, 72, 5, stUnsequenced},  {73, 73, 4, stSequenced},
  };
  int Covered = 0;
  for (const auto& Row : Rows) {
    for (int Type = Row.From; Type <= Row.To; ++Type, ++Covered) {
      const auto Number = static_cast<uint8_t>(Type);
      EXPECT_EQ(SequenceTypeOf(Number), Row.Sequence) << Type;
      EXPECT_EQ(MessageTargetOf(Number), Row.Target) << Type;
      EXPECT_EQ(TVOQMessage(Number, -1).GetMessageTarget(), Row.Target) << Type;
    }
  }
  // The values 0 to 73 are 74 numbers; leaving out 18 and 37 gives 72. Matching that count
  // confirms the ranges add up to every number except the two gaps.
  EXPECT_EQ(Covered, 72);
  EXPECT_EQ(TVOQMessage(mtChatLine, 1).GetMessageTarget(), tgtChat);
  EXPECT_EQ(TVOQMessage(mtWelcome, 1).GetMessageTarget(), tgtConnection);
  EXPECT_EQ(TVOQMessage().GetMessageTarget(), tgtNone);
}

// Text form and wire form both give back every type that is in use, on several channels.
TEST(RoundTripTest, EveryTypeInUseComesBack) {
  // Types 18 and 37 are skipped because constructing them raises.
  for (int Type = 1; Type <= MaxMessageType; ++Type) {
    if (Type == 18 || Type == 37) continue;
    for (const int32_t Channel : {0, 5, 99999999}) {
      TVOQMessage Sent(static_cast<uint8_t>(Type), Channel);
      Sent.SequenceNumber = 1234;
      Sent.Data = "Ann,hi, there,";
      // Only sequenced and acknowledged messages write their number, so unsequenced ones come back
      // with -1 instead of 1234.
      const bool Numbered = Sent.SequenceType == stSequenced || Sent.SequenceType == stAckRequested;

      // The parse starts from the filled message, so channel 77 and number 900 must be
      // overwritten, and the data's trailing comma must survive.
      TVOQMessage Parsed = FilledMessage();
      Parsed.FromString(Sent.ToString());
      TVOQMessage Received = TVOQMessage::CreateFromEncryptedString(Sent.ToEncrytedString(Key), Key);
      for (const TVOQMessage* Got : {&Parsed, &Received}) {
        EXPECT_EQ(Got->MessageType, Type);
        EXPECT_EQ(Got->SequenceType, Sent.SequenceType) << Type;
        EXPECT_EQ(Got->Channel, Channel) << Type;
        EXPECT_EQ(Got->Data, Sent.Data) << Type;
        EXPECT_EQ(Got->SequenceNumber, Numbered ? 1234 : -1) << Type;
      }
    }
  }
}

// CreateCopy must carry the sequence number and data along with the type, sequence type and
// channel.
TEST(CreateCopyTest, CopiesEveryField) {
  TVOQMessage Source(mtAction, 9);
  Source.SequenceNumber = 41;
  Source.Data = "Ann,waves";
  const TVOQMessage Copy = TVOQMessage::CreateCopy(Source);
  EXPECT_EQ(Copy.MessageType, mtAction);
  EXPECT_EQ(Copy.SequenceType, stSequenced);
  EXPECT_EQ(Copy.SequenceNumber, 41);
  EXPECT_EQ(Copy.Channel, 9);
  EXPECT_EQ(Copy.Data, "Ann,waves");
}

// CreateFromEncryptedString starts from channel 0 and type 0, not the default -1. So a bad channel
// field yields 0, and text that does not parse leaves type 0, stUnknown and channel 0.
TEST(CreateFromEncryptedStringTest, StartsFromChannelZeroAndTypeZero) {
  const TVOQMessage NoChannel = TVOQMessage::CreateFromEncryptedString(VOQEncrypt("CHx,,34,a", Key), Key);
  EXPECT_EQ(NoChannel.MessageType, 34);
  EXPECT_EQ(NoChannel.Channel, 0);

  const TVOQMessage Garbage = TVOQMessage::CreateFromEncryptedString(VOQEncrypt("hello", Key), Key);
  EXPECT_EQ(Garbage.MessageType, 0);
  EXPECT_EQ(Garbage.SequenceType, stUnknown);
  EXPECT_EQ(Garbage.Channel, 0);

  // With the wrong key the deciphered bytes do not parse here, so the type stays 0 and nothing is
  // raised.
  const TVOQMessage WrongKey = TVOQMessage::CreateFromEncryptedString(VOQEncrypt("CH5,,34,a", Key), "10.0.0.2");
  EXPECT_EQ(WrongKey.MessageType, 0);
}

TEST(CreateFromEncryptedStringTest, WrapsTheCaughtFailure) {
  // Failures inside decryption or type parsing are raised again with a prefix naming the input and
  // a newline before the inner text. StartsWith is used because more text in parentheses follows
  // the inner message.
  EXPECT_THAT(FailureText([] { TVOQMessage::CreateFromEncryptedString("ABCD", Key); }),
              StartsWith("Exception raised Create From Encrypted String: ABCD\n"
                         "Invalid String length passed to VOQDecrypt ("));
  EXPECT_THAT(FailureText([] { TVOQMessage::CreateFromEncryptedString("ABCDEFA", Key); }),
              StartsWith("Exception raised Create From Encrypted String: ABCDEFA\n"
                         "non even length string passed to DecodeFromHex ("));
  const std::string Wire = VOQEncrypt("CH5,,74,a", Key);
  EXPECT_THAT(FailureText([&] { TVOQMessage::CreateFromEncryptedString(Wire, Key); }),
              StartsWith("Exception raised Create From Encrypted String: " + Wire +
                         "\nMessage type number is greater than73 ("));
}

TEST(ToEncrytedStringTest, EnciphersTheTextFormOrRaises) {
  TVOQMessage Chat(mtChatLine, 5);
  Chat.SequenceNumber = 3;
  Chat.Data = "Ann,hi";
  const std::string Wire = Chat.ToEncrytedString(Key);
  // Six hex digits of salt plus two per text byte: the 15-character text gives 36.
  EXPECT_EQ(Wire.size(), 2 * Chat.ToString().size() + 6);
  EXPECT_EQ(VOQDecrypt(Wire, Key), "CH5,3,34,Ann,hi");

  // An empty key raises its own text. A channel failure inside is replaced by a general text
  // without the inner message, unlike CreateFromEncryptedString.
  EXPECT_EQ(FailureText([&] { Chat.ToEncrytedString(""); }), "Blank key passed to TVOQMessage.ToEncrytedString");
  TVOQMessage NoChannel(mtChatLine, -1);
  EXPECT_EQ(FailureText([&] { NoChannel.ToEncrytedString(Key); }),
            "Exception raised in TVOQMessage.ToEncrytedString");
  // A default message still enciphers, carrying "INVALID MESSAGE".
  EXPECT_EQ(VOQDecrypt(TVOQMessage().ToEncrytedString(Key), Key), "INVALID MESSAGE");
}

}  // namespace
}  // namespace murmo
