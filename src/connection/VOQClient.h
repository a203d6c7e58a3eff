// TVOQClientForm: the one connection between the control and the chat server. It opens the
// connection, runs the opening handshake and login, cuts the received bytes into frames, acts on
// connection-level messages and hands the others to the control, writes outgoing messages and pings
// the server.
//
// Ownership: owns its socket, its two timers, the client list and both sequencing queues; borrows
// the platform (which must outlive it) and LocalUser (assigned by the control, freed by the control
// after its last Disconnect). User-interface thread only.
//
// Re-entrancy: Disconnect, a socket close and a write failure raise OnDisconnected inside the
// caller's call; a handler of OnMessage, OnLoggedIn, OnDisconnected or of the client list's events
// may call Disconnect, ScheduleConnect and SendMsg. A handler that disconnects empties FrameBuffer,
// which ends the handling of the read it runs in. The object must not be destroyed from inside its
// own events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "protocol/VOQMessage.h"

namespace murmo {

class TSentMessageCue;
class TReceivedMessageCue;
class TVOQclientList;
class TVOQLocalUser;

class TVOQClientForm {
 public:
  // Cipher key of the opening handshake, until the welcome message reports the real one.
  static constexpr std::string_view PlaceholderKey = "8.6.4.2";
  static constexpr int32_t BroadcastChannel = 99999999;
  static constexpr uint32_t PingInterval = 30000;
  // Silence (ms) after which a ping asks the server for an acknowledgement.
  static constexpr uint32_t PingAckSilence = 60000;
  static constexpr uint32_t ReconnectDelay = 10;
  static constexpr int32_t SentCueCapacity = 100;
  // Longest frame accepted; longer ones, terminated or not, are dropped as undecipherable.
  static constexpr size_t MaxFrameBytes = size_t{16} * 1024 * 1024;

  using TNotifyEvent = std::function<void(TVOQClientForm& Sender)>;
  // Msg is lent for the call only.
  using TMessageEvent = std::function<void(TVOQClientForm& Sender, const TVOQMessage& Msg)>;

  explicit TVOQClientForm(IPlatform& Platform);
  ~TVOQClientForm();
  TVOQClientForm(const TVOQClientForm&) = delete;
  TVOQClientForm& operator=(const TVOQClientForm&) = delete;

  // Stores Host ("" keeps the socket's host) and Port (-1 keeps the socket's port) and connects
  // Delay ms from now (Delay > 0). A connect attempt still under way when the connection starts is
  // abandoned.
  void ScheduleConnect(const std::string& Host, int32_t Port, uint32_t Delay);
  // Closes the connection if it is open (raising OnDisconnected through the socket's notification);
  // after a server shutdown order, raises OnDisconnected itself. Empties FrameBuffer.
  void Disconnect();
  // Stamps the local channel on Msg and writes it; an stSequenced message is numbered and kept for
  // resending (Msg gets its number). Before the login is accepted only mtLogin passes; the rest is
  // dropped. Write failures are swallowed. An stUnknown message raises "Attempt to send Unknown
  // Message Sequnecing type". REQUIRES: LocalUser assigned.
  void SendMsg(TVOQMessage& Msg);
  // Sends mtSendPrivate "<local DisplayName>,<RecipientName>,<Text>".
  void SendPrivateMessage(const std::string& RecipientName, const std::string& Text);

  std::unique_ptr<IClientSocket> ClientSocket;  // replaced for every new connect attempt
  std::unique_ptr<ITimer> tmConnect;            // one-shot connect delay
  std::unique_ptr<ITimer> tmping;               // the ping clock
  std::unique_ptr<TSentMessageCue> SentCue;     // replaced at every connection
  std::unique_ptr<TReceivedMessageCue> ReceivedCue;
  // Survives disconnects: only the next mtClientList replaces the users.
  std::unique_ptr<TVOQclientList> ClientList;
  TVOQLocalUser* LocalUser = nullptr;  // borrowed; its IPAddress is the cipher key
  std::string FrameBuffer;             // received bytes not yet cut into frames
  uint32_t LastReceiveTick = 0;
  bool LoggedIn = false;
  std::string ConnectHost;
  int32_t ConnectPort = -1;

  TMessageEvent OnMessage;      // a received message whose type is not connection-level
  TNotifyEvent OnLoggedIn;      // every full user list (the login was accepted)
  TNotifyEvent OnDisconnected;  // the connection ended

 private:
  class TSocketScope;

  TVOQLocalUser& User() const;
  bool ShuttingDown() const;
  void BindSocket(IClientSocket& Socket);
  void NewQueues();
  void ReplaceSocket();
  void FreeRetired();
  void EmptyFrameBuffer();

  void ConnectToServer(const std::string& Host, int32_t Port);
  void CutFrames();
  void ProcessFrame(std::string_view Frame);
  void HandleServerMessage(TVOQMessage& Msg);
  void HandleWelcome(const TVOQMessage& Msg);
  void HandleResendRequest(const TVOQMessage& Msg);
  void SendSequenced(TVOQMessage& Msg);
  void SendNonSequenced(const TVOQMessage& Msg);
  void Write(const TVOQMessage& Msg);
  void ReconnectSoon();

  void ClientSocketRead();
  void ClientSocketDisconnect();
  void TCPClientDisconnected();
  void ClientSocketError(TErrorEvent Kind, int& ErrorCode);
  void tmConnectTimer();
  void tmPingTimer();

  IPlatform& FPlatform;
  // Objects replaced while a socket notification was running (they may be on the stack); freed when
  // the next notification starts with none running, or with this object.
  std::vector<std::unique_ptr<IClientSocket>> FRetiredSockets;
  std::vector<std::unique_ptr<TSentMessageCue>> FRetiredSentCues;
  std::vector<std::unique_ptr<TReceivedMessageCue>> FRetiredReceivedCues;
  int FSocketDepth = 0;           // socket notifications of ours running (nested)
  bool FSocketActivated = false;  // the current socket has been activated
  // Frame loop state of ClientSocketRead; reset whenever FrameBuffer is emptied.
  bool FInFrameLoop = false;
  size_t FFrameStart = 0;          // first byte of the next frame
  size_t FScanFrom = 0;            // no terminator between FFrameStart and here
  bool FSkipToTerminator = false;  // the rest of an overlong frame is being dropped
};

}  // namespace murmo
