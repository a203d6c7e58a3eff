// TScriptedSocket: an IClientSocket whose network and peer are the test. The test completes or
// fails the connect, feeds bytes, reads what the client wrote, closes the remote side, raises
// errors and makes Activate or the n-th send fail; every notification is raised synchronously
// inside the verb. Keeps the IClientSocket contract (Close raises OnDisconnect before it returns
// when connected; Connected is already false inside OnDisconnect). Single-threaded; must not be
// destroyed inside one of its own notifications.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace murmo::testkit {

class TManualPlatform;

// Thrown where a real socket layer would throw: an error code left non-zero by the error handler.
class EScriptedSocketError : public std::runtime_error {
 public:
  EScriptedSocketError(TErrorEvent Kind, int Code);
  TErrorEvent Kind;
  int Code;
};

class TScriptedSocket final : public IClientSocket {
 public:
  // Owner, when given, is told when the socket goes away; it must outlive the socket.
  explicit TScriptedSocket(TManualPlatform* Owner = nullptr) : FOwner(Owner) {}
  ~TScriptedSocket() override;
  TScriptedSocket(const TScriptedSocket&) = delete;
  TScriptedSocket& operator=(const TScriptedSocket&) = delete;

  // --- IClientSocket ---
  void SetHost(const std::string& Host) override { FHost = Host; }
  std::string Host() const override { return FHost; }
  void SetPort(int Port) override { FPort = Port; }
  int Port() const override { return FPort; }
  // Starts an attempt (Activating() becomes true) unless connected; throws when FailActivate is
  // set.
  void Activate() override;
  bool Connected() const override { return FConnected; }
  // Ends an attempt under way silently; on a connected socket raises OnDisconnect. Drops unread
  // bytes.
  void Close() override;
  // Appends Bytes to what the client wrote. A scripted failure (FailSend), or a send while not
  // connected, raises OnError(eeSend), closes the socket and throws EScriptedSocketError unless the
  // handler set the code to 0.
  void SendText(std::string_view Bytes) override;
  // The bytes received and not read yet, at most MaxReadChunk of them when that is set.
  std::string ReceiveText() override;

  // --- Switches ---
  bool FailActivate = false;  // Activate throws instead of starting an attempt
  size_t MaxReadChunk = 0;    // cap of one ReceiveText (0: no cap); 1 splits input at every byte
  // The N-th SendText from now fails (1: the next one) with the error code Code.
  void FailSend(int N, int Code = 104);

  // --- Verbs of the network and the peer ---
  // The attempt under way connects: OnConnect. REQUIRES Activating().
  void AcceptConnect();
  // The attempt under way fails to connect: OnError(eeConnect, Code) only, as a socket layer would
  // (throws when the handler leaves the code non-zero). REQUIRES Activating().
  void RefuseConnect(int Code = 111);
  // The name look-up of the attempt under way fails: the socket closes itself and raises
  // OnDisconnect although it never connected. REQUIRES Activating().
  void FailLookup();
  // Bytes arrive: queued, then OnRead; OnRead is raised again while unread bytes remain and the
  // handler keeps reading (MaxReadChunk). REQUIRES Connected().
  void ServerSends(std::string_view Bytes);
  // The peer closes the connection: OnDisconnect. REQUIRES Connected().
  void ServerCloses();
  // Raises OnError(Kind, Code) alone and returns the code the handler left; throws like a socket
  // layer when it is non-zero and Throw is set.
  int RaiseError(TErrorEvent Kind, int Code, bool Throw = true);

  // Everything the client wrote since the last call (the bytes are taken).
  std::string ClientWrote();
  bool Activating() const { return FActivating; }
  int ActivateCount() const { return FActivateCount; }
  int CloseCount() const { return FCloseCount; }
  size_t Unread() const { return FIncoming.size() - FReadPos; }

 private:
  friend class TManualPlatform;
  void Require(bool Condition, const char* What) const;
  void FailWrite(int Code);

  TManualPlatform* FOwner;
  std::string FHost;
  int FPort = 0;
  bool FConnected = false;
  bool FActivating = false;
  int FActivateCount = 0;
  int FCloseCount = 0;
  std::string FIncoming;
  size_t FReadPos = 0;
  std::string FWritten;
  int FSendsUntilFailure = 0;  // 0: no failure scripted
  int FFailureCode = 0;
};

}  // namespace murmo::testkit
