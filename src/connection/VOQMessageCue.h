// The two sequencing queues of a connection. TSentMessageCue numbers every outgoing stSequenced
// message and keeps copies of the most recent ones for resend requests; TReceivedMessageCue hands
// each incoming sequenced message on at once. Owned by the connection manager, replaced at every
// connection; user-interface thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "protocol/VOQMessage.h"

namespace murmo {

class TSentMessageCue {
 public:
  // Capacity: the most copies kept (the connection manager passes 100).
  explicit TSentMessageCue(int32_t Capacity) : FCapacity(Capacity) {}

  // Numbers an stSequenced message with NextSeq and keeps a copy of it; the oldest copy leaves once
  // more than Capacity are kept. Messages of any other sequence type are left untouched.
  void AddMsg(TVOQMessage& Msg);
  // The kept copy numbered SequenceNumber, or nullptr. The copy stays the queue's and is valid
  // until the next AddMsg or the queue's destruction.
  const TVOQMessage* RetrieveMsg(int32_t SequenceNumber) const;

  // The number the next sequenced message gets (1 for a new queue).
  int32_t NextSeq() const { return FNextSeq; }
  int32_t Capacity() const { return FCapacity; }
  // Number of kept copies.
  int32_t Count() const { return static_cast<int32_t>(FMessages.size()); }
  // The number of the oldest kept copy; NextSeq when nothing is kept. A resend loop need not look
  // below it.
  int32_t OldestSeq() const {
    return FMessages.empty() ? FNextSeq : FMessages.front().SequenceNumber;
  }

 private:
  std::deque<TVOQMessage> FMessages;  // oldest first, consecutive numbers
  int32_t FNextSeq = 1;
  int32_t FCapacity;
};

class TReceivedMessageCue {
 public:
  // Receives every message handed to the queue; the message is lent for the call only.
  std::function<void(TReceivedMessageCue& Sender, TVOQMessage& Msg)> OnDeliverMsg;

  // Hands Msg to OnDeliverMsg at once, whatever its sequence type and number (skipped when unset).
  void AddMsg(TVOQMessage& Msg) {
    if (OnDeliverMsg) OnDeliverMsg(*this, Msg);
  }
};

}  // namespace murmo
