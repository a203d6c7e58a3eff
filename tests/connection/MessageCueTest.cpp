/*
 * Tests the two message cues. The sent cue numbers sequenced messages as they are added and writes
 * each number back into the caller's message. It keeps copies of the newest messages up to its
 * capacity and returns them by number for resending. The received cue hands each added message
 * straight to its OnDeliverMsg callback, without reordering and without dropping duplicates.
 */
#include "connection/VOQMessageCue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/VOQAssert.h"

namespace murmo {
namespace {

// Builds a sequenced message on channel 4, so tests can check that a stored copy keeps its type,
// data and channel.
TVOQMessage Sequenced(const std::string& Data, uint8_t Type = mtChatLine) {
  TVOQMessage Msg;
  Msg.MessageType = Type;
  Msg.Data = Data;
  Msg.SequenceType = stSequenced;
  Msg.Channel = 4;
  return Msg;
}

TEST(SentMessageCue, NumbersSequencedMessagesFromOne) {
  TSentMessageCue Cue(100);
  EXPECT_EQ(Cue.NextSeq(), 1);
  EXPECT_EQ(Cue.RetrieveMsg(1), nullptr);
  // On an empty cue the oldest number equals NextSeq, which is 1, and nothing can be retrieved.
  EXPECT_EQ(Cue.OldestSeq(), 1);
  for (int32_t Expected = 1; Expected <= 3; ++Expected) {
    TVOQMessage Msg = Sequenced("line" + std::to_string(Expected));
    // The preset 99 shows that AddMsg overwrites the caller's number rather than keeping it.
    Msg.SequenceNumber = 99;
    Cue.AddMsg(Msg);
    EXPECT_EQ(Msg.SequenceNumber, Expected);
  }
  EXPECT_EQ(Cue.NextSeq(), 4);
  EXPECT_EQ(Cue.Count(), 3);
  const TVOQMessage* Second = Cue.RetrieveMsg(2);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second->Data, "line2");
  EXPECT_EQ(Second->SequenceNumber, 2);
  EXPECT_EQ(Second->MessageType, mtChatLine);
  EXPECT_EQ(Second->SequenceType, stSequenced);
  EXPECT_EQ(Second->Channel, 4);
  EXPECT_EQ(Cue.RetrieveMsg(Cue.NextSeq()), nullptr);  // a resend request for NextSeq finds nothing
  EXPECT_EQ(Cue.RetrieveMsg(0), nullptr);
}

TEST(SentMessageCue, OtherSequenceTypesAreLeftAlone) {
  // Only stSequenced messages are numbered and kept; messages of the other three types pass
  // through with their number unchanged and the counter unmoved.
  for (TSequenceType Type : {stUnknown, stUnsequenced, stAckRequested}) {
    TSentMessageCue Cue(100);
    TVOQMessage Msg = Sequenced("x", mtPing);
    Msg.SequenceType = Type;
    Msg.SequenceNumber = 77;
    Cue.AddMsg(Msg);
    EXPECT_EQ(Msg.SequenceNumber, 77) << int(Type);
    EXPECT_EQ(Cue.NextSeq(), 1) << int(Type);
    EXPECT_EQ(Cue.Count(), 0) << int(Type);
  }
}

TEST(SentMessageCue, KeepsTheNewestCapacityMessages) {
  TSentMessageCue Cue(100);
  for (int Index = 1; Index <= 101; ++Index) {
    TVOQMessage Msg = Sequenced("m" + std::to_string(Index));
    Cue.AddMsg(Msg);
  }
  EXPECT_EQ(Cue.Count(), 100);
  // With capacity 100, the 101st add evicts number 1, so the kept window is 2 through 101.
  EXPECT_EQ(Cue.OldestSeq(), 2);
  EXPECT_EQ(Cue.NextSeq(), 102);
  EXPECT_EQ(Cue.RetrieveMsg(1), nullptr);
  EXPECT_EQ(Cue.RetrieveMsg(102), nullptr);
  // Numbers far outside the window, at both int32 ends, also give nullptr instead of wrapping into
  // it.
  EXPECT_EQ(Cue.RetrieveMsg(INT32_MIN), nullptr);
  EXPECT_EQ(Cue.RetrieveMsg(INT32_MAX), nullptr);
  for (int32_t Number : {2, 50, 101}) {
    const TVOQMessage* Copy = Cue.RetrieveMsg(Number);
    ASSERT_NE(Copy, nullptr) << Number;
    EXPECT_EQ(Copy->Data, "m" + std::to_string(Number));
    EXPECT_EQ(Copy->SequenceNumber, Number);
  }
}

TEST(SentMessageCue, CopiesAreIndependentOfTheCallersMessage) {
  TSentMessageCue Cue(100);
  auto Msg = std::make_unique<TVOQMessage>(Sequenced("original"));
  Cue.AddMsg(*Msg);
  // Changes made after AddMsg, and destroying the original below, must not reach the stored copy,
  // which keeps its own data, channel and assigned number 1.
  Msg->Data = "changed";
  Msg->Channel = 9;
  Msg->SequenceNumber = 5;
  const TVOQMessage* Copy = Cue.RetrieveMsg(1);
  Msg.reset();
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(Copy->Data, "original");
  EXPECT_EQ(Copy->Channel, 4);
  EXPECT_EQ(Copy->SequenceNumber, 1);
}

TEST(SentMessageCue, RetrievingAKeptMessageOfInvalidTypeFails) {
  // AddMsg accepts each of these types. The check fires only when the kept copy is retrieved, and
  // it throws EAssertionFailed with a fixed expectation text.
  for (uint8_t Type : {0, 74, 127, 128, 255}) {
    TSentMessageCue Cue(100);
    TVOQMessage Msg = Sequenced("x", Type);
    Cue.AddMsg(Msg);
    try {
      Cue.RetrieveMsg(1);
      ADD_FAILURE() << "no failure for type " << int(Type);
    } catch (const EAssertionFailed& Failure) {
      EXPECT_EQ(Failure.Expectation(), "Invalid Message Retrieved from the Cue") << int(Type);
    }
  }
}

TEST(ReceivedMessageCue, HandsEveryMessageOnAtOnceInArrivalOrder) {
  TReceivedMessageCue Cue;
  TVOQMessage Msg = Sequenced("x");
  Cue.AddMsg(Msg);  // an unset slot is skipped

  std::vector<int32_t> Delivered;
  Cue.OnDeliverMsg = [&](TReceivedMessageCue& Sender, TVOQMessage& Received) {
    EXPECT_EQ(&Sender, &Cue);
    Delivered.push_back(Received.SequenceNumber);
  };
  const struct {
    TSequenceType Type;
    int32_t Number;
  } Arrivals[] = {{stSequenced, 7}, {stSequenced, 5}, {stSequenced, 5}, {stUnsequenced, 0}};
  for (const auto& Arrival : Arrivals) {
    TVOQMessage Incoming = Sequenced("x");
    Incoming.SequenceType = Arrival.Type;
    Incoming.SequenceNumber = Arrival.Number;
    Cue.AddMsg(Incoming);
  }
  EXPECT_EQ(Delivered, (std::vector<int32_t>{7, 5, 5, 0}));
}

}  // namespace
}  // namespace murmo
