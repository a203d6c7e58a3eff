/*
 * Runs the scripted socket as a small state machine over two flags. Activate sets FActivating,
 * AcceptConnect moves it to FConnected, and Close, ServerCloses, RefuseConnect and FailLookup
 * clear them. Incoming bytes sit in FIncoming behind a read cursor FReadPos that ReceiveText
 * advances. Outgoing bytes build up in FWritten until ClientWrote takes them. Notifications such
 * as OnConnect and OnDisconnect are called inline, after the flags they report have changed.
 */
#include "testkit/ScriptedSocket.h"

#include <algorithm>

#include "testkit/ManualPlatform.h"

namespace murmo::testkit {

EScriptedSocketError::EScriptedSocketError(TErrorEvent Kind, int Code)
    : std::runtime_error("scripted socket error " + std::to_string(Code)), Kind(Kind), Code(Code) {}

TScriptedSocket::~TScriptedSocket() {
  if (FOwner) FOwner->SocketGone(this);
}

void TScriptedSocket::Require(bool Condition, const char* What) const {
  if (!Condition) throw std::logic_error(std::string("TScriptedSocket: ") + What);
}

void TScriptedSocket::Activate() {
  ++FActivateCount;
  if (FailActivate) throw std::runtime_error("TScriptedSocket: Activate failed");
  if (FConnected) return;
  FActivating = true;
}

void TScriptedSocket::Close() {
  ++FCloseCount;
  FActivating = false;
  FIncoming.clear();
  FReadPos = 0;
  if (!FConnected) return;
  FConnected = false;
  if (OnDisconnect) OnDisconnect(*this);
}

void TScriptedSocket::FailSend(int N, int Code) {
  FSendsUntilFailure = N;
  FFailureCode = Code;
}

void TScriptedSocket::FailWrite(int Code) {
  // Left is passed by reference so the OnError handler can clear it. The socket closes either way,
  // and only a code still non-zero is thrown.
  int Left = Code;
  if (OnError) OnError(*this, TErrorEvent::eeSend, Left);
  Close();
  if (Left != 0) throw EScriptedSocketError(TErrorEvent::eeSend, Left);
}

void TScriptedSocket::SendText(std::string_view Bytes) {
  // The countdown is checked before the connection, so a scripted failure wins over the
  // not-connected error. With FailSend(2, c), the first send goes through and the second fails
  // with c; after that the counter stays 0 and nothing more is scripted.
  if (FSendsUntilFailure > 0 && --FSendsUntilFailure == 0) return FailWrite(FFailureCode);
  if (!FConnected) return FailWrite(107);  // not connected
  FWritten.append(Bytes);
}

std::string TScriptedSocket::ReceiveText() {
  size_t Count = FIncoming.size() - FReadPos;
  if (MaxReadChunk != 0) Count = std::min(Count, MaxReadChunk);
  std::string Bytes = FIncoming.substr(FReadPos, Count);
  FReadPos += Count;
  // The cursor resets once everything is read, so FIncoming does not grow over many ServerSends.
  // For example, 5 bytes with MaxReadChunk 2 read as 2, 2, 1, and the last call empties the
  // buffer.
  if (FReadPos == FIncoming.size()) {
    FIncoming.clear();
    FReadPos = 0;
  }
  return Bytes;
}

void TScriptedSocket::AcceptConnect() {
  Require(FActivating, "AcceptConnect without an attempt under way");
  FActivating = false;
  FConnected = true;
  if (OnConnect) OnConnect(*this);
}

void TScriptedSocket::RefuseConnect(int Code) {
  Require(FActivating, "RefuseConnect without an attempt under way");
  FActivating = false;
  RaiseError(TErrorEvent::eeConnect, Code);
}

void TScriptedSocket::FailLookup() {
  Require(FActivating, "FailLookup without an attempt under way");
  FActivating = false;
  // This counts as a close although Close is not called, because here the socket closes itself.
  ++FCloseCount;
  if (OnDisconnect) OnDisconnect(*this);
}

void TScriptedSocket::ServerSends(std::string_view Bytes) {
  Require(FConnected, "ServerSends on a socket that is not connected");
  FIncoming.append(Bytes);
  // Like a socket layer that notifies again while data is waiting: bounded, because every round
  // must take at least one byte.
  for (;;) {
    const size_t Before = Unread();
    if (Before == 0 || !FConnected || !OnRead) return;
    OnRead(*this);
    if (Unread() >= Before) return;
  }
}

void TScriptedSocket::ServerCloses() {
  Require(FConnected, "ServerCloses on a socket that is not connected");
  FConnected = false;
  FIncoming.clear();
  FReadPos = 0;
  if (OnDisconnect) OnDisconnect(*this);
}

int TScriptedSocket::RaiseError(TErrorEvent Kind, int Code, bool Throw) {
  int Left = Code;
  if (OnError) OnError(*this, Kind, Left);
  if (Left != 0 && Throw) throw EScriptedSocketError(Kind, Left);
  return Left;
}

std::string TScriptedSocket::ClientWrote() {
  std::string Bytes;
  Bytes.swap(FWritten);
  return Bytes;
}

}  // namespace murmo::testkit
