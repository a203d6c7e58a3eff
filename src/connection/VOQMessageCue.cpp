/*
 * Numbers outgoing sequenced messages and keeps the latest copies in a deque, so a resend request
 * can fetch one by number; a lookup works out an offset from the oldest kept copy instead of
 * searching.
 */
#include "connection/VOQMessageCue.h"

#include "support/VOQAssert.h"

namespace murmo {

void TSentMessageCue::AddMsg(TVOQMessage& Msg) {
  if (Msg.SequenceType != stSequenced) return;
  // Post-increment: the first message of a new queue gets 1 and NextSeq moves on to 2.
  Msg.SequenceNumber = FNextSeq++;
  FMessages.push_back(Msg);
  // With capacity 100, adding number 101 pushes out number 1, so the kept copies stay consecutive.
  if (static_cast<int64_t>(FMessages.size()) > FCapacity) FMessages.pop_front();
}

const TVOQMessage* TSentMessageCue::RetrieveMsg(int32_t SequenceNumber) const {
  if (FMessages.empty()) return nullptr;
  // The offset from the oldest copy: with copies 5 to 104 kept, asking for 7 gives index 2.
  const int64_t Index =
      static_cast<int64_t>(SequenceNumber) - static_cast<int64_t>(FMessages.front().SequenceNumber);
  if (Index < 0 || Index >= static_cast<int64_t>(FMessages.size())) return nullptr;

  const TVOQMessage& Copy = FMessages[static_cast<size_t>(Index)];
  Assert(Copy.MessageType != 0 && Copy.MessageType <= MaxMessageType,
         "Invalid Message Retrieved from the Cue");
  Assert(Copy.SequenceNumber == SequenceNumber,
         "Wrong sequence returned from TSentMessageCue.RetrieveMsg");
  return &Copy;
}

}  // namespace murmo
