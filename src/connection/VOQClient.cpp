#include "connection/VOQClient.h"

#include <algorithm>
#include <exception>

#include "connection/VOQMessageCue.h"
#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"
#include "users/VOQComputerID.h"
#include "users/VOQLocalUser.h"
#include "users/VoqClientList.h"

namespace murmo {

// Counts the socket notifications running on the stack. Objects replaced while one runs (the socket
// that raised it, the queue delivering the message being handled) are parked and freed at the next
// notification that starts with none running, so nothing is freed under its own call.
class TVOQClientForm::TSocketScope {
 public:
  explicit TSocketScope(TVOQClientForm& Form) : FForm(Form) {
    if (FForm.FSocketDepth++ == 0) FForm.FreeRetired();
  }
  ~TSocketScope() { --FForm.FSocketDepth; }
  TSocketScope(const TSocketScope&) = delete;
  TSocketScope& operator=(const TSocketScope&) = delete;

 private:
  TVOQClientForm& FForm;
};

TVOQClientForm::TVOQClientForm(IPlatform& Platform) : FPlatform(Platform) {
  LastReceiveTick = FPlatform.TickCount();
  ClientSocket = FPlatform.NewClientSocket();
  BindSocket(*ClientSocket);

  tmConnect = FPlatform.NewTimer();
  tmConnect->SetEnabled(false);
  tmConnect->OnTimer = [this](ITimer&) { tmConnectTimer(); };

  tmping = FPlatform.NewTimer();
  tmping->SetEnabled(false);
  tmping->SetInterval(PingInterval);
  tmping->OnTimer = [this](ITimer&) { tmPingTimer(); };

  ClientList = std::make_unique<TVOQclientList>();
  NewQueues();
}

TVOQClientForm::~TVOQClientForm() {
  // Each step on its own: a failure in one must not keep the next from running.
  auto Step = [](auto&& Action) {
    try {
      Action();
    } catch (...) {
    }
  };
  Step([this] {
    ClientSocket->OnConnect = nullptr;
    ClientSocket->OnDisconnect = nullptr;
    ClientSocket->OnRead = nullptr;
    ClientSocket->OnError = nullptr;
  });
  Step([this] { tmConnect->OnTimer = nullptr; });
  Step([this] { ClientList.reset(); });
  Step([this] { SentCue.reset(); });
  Step([this] { ReceivedCue.reset(); });
  Step([this] {
    tmping->SetEnabled(false);
    tmping.reset();
  });
  Step([this] {
    if (ClientSocket->Connected()) ClientSocket->Close();
  });
  Step([this] { FreeRetired(); });
}

// --- Operations offered to the control ---

void TVOQClientForm::ScheduleConnect(const std::string& Host, int32_t Port, uint32_t Delay) {
  User();  // fails here, at the caller, rather than later inside a timer tick
  ConnectHost = Host;
  ConnectPort = Port;
  tmConnect->SetEnabled(false);  // restart the delay even when a connect is already scheduled
  tmConnect->SetInterval(Delay);
  tmConnect->SetEnabled(true);
}

void TVOQClientForm::Disconnect() {
  if (ClientSocket->Connected()) ClientSocket->Close();
  // Close ran TCPClientDisconnected and OnDisconnected, whose handlers may have scheduled a connect
  // or disconnected again.
  if (ShuttingDown()) {
    if (OnDisconnected) OnDisconnected(*this);
    LoggedIn = false;
    tmping->SetEnabled(false);
  }
  if (LocalUser) LocalUser->ShuttingDown = false;
  EmptyFrameBuffer();
}

void TVOQClientForm::SendMsg(TVOQMessage& Msg) {
  if (!LoggedIn && Msg.MessageType != mtLogin) return;
  Msg.Channel = User().Channel;
  switch (Msg.SequenceType) {
    case stUnknown:
      AssertFail("Attempt to send Unknown Message Sequnecing type");
    case stSequenced:
      SendSequenced(Msg);
      break;
    case stUnsequenced:
    case stAckRequested:
      SendNonSequenced(Msg);
      break;
  }
}

void TVOQClientForm::SendPrivateMessage(const std::string& RecipientName, const std::string& Text) {
  TVOQMessage Msg(mtSendPrivate, User().Channel);
  Msg.Data = User().DisplayName + "," + RecipientName + "," + Text;
  SendMsg(Msg);
}

// --- Set-up helpers ---

TVOQLocalUser& TVOQClientForm::User() const {
  Assert(LocalUser != nullptr, "LocalUser not assigned in TVOQClientForm");
  return *LocalUser;
}

bool TVOQClientForm::ShuttingDown() const {
  return LocalUser != nullptr && LocalUser->ShuttingDown;
}

void TVOQClientForm::BindSocket(IClientSocket& Socket) {
  // Notifications of a socket that has since been replaced are ignored (an error code is still
  // cleared so that socket raises nothing).
  Socket.OnDisconnect = [this](IClientSocket& Sender) {
    if (&Sender != ClientSocket.get()) return;
    TSocketScope Scope(*this);
    ClientSocketDisconnect();
  };
  Socket.OnRead = [this](IClientSocket& Sender) {
    if (&Sender != ClientSocket.get()) return;
    TSocketScope Scope(*this);
    ClientSocketRead();
  };
  Socket.OnError = [this](IClientSocket& Sender, TErrorEvent Kind, int& ErrorCode) {
    if (&Sender != ClientSocket.get()) {
      ErrorCode = 0;
      return;
    }
    TSocketScope Scope(*this);
    ClientSocketError(Kind, ErrorCode);
  };
}

void TVOQClientForm::NewQueues() {
  if (FSocketDepth > 0) {
    // The old queues may be in use further up the stack (a delivery, a resend loop).
    if (SentCue) FRetiredSentCues.push_back(std::move(SentCue));
    if (ReceivedCue) FRetiredReceivedCues.push_back(std::move(ReceivedCue));
  }
  SentCue = std::make_unique<TSentMessageCue>(SentCueCapacity);
  ReceivedCue = std::make_unique<TReceivedMessageCue>();
  ReceivedCue->OnDeliverMsg = [this](TReceivedMessageCue&, TVOQMessage& Msg) {
    HandleServerMessage(Msg);
  };
}

void TVOQClientForm::ReplaceSocket() {
  std::unique_ptr<IClientSocket> Old = std::move(ClientSocket);
  ClientSocket = FPlatform.NewClientSocket();
  ClientSocket->SetHost(Old->Host());
  ClientSocket->SetPort(Old->Port());
  BindSocket(*ClientSocket);
  FSocketActivated = false;
  // Abandons a look-up or connect still under way; whatever the old socket raises from now on is
  // ignored because it is no longer ClientSocket.
  try {
    Old->Close();
  } catch (const std::exception&) {
  }
  if (FSocketDepth > 0) FRetiredSockets.push_back(std::move(Old));  // may be raising a notification
}

void TVOQClientForm::FreeRetired() {
  FRetiredSockets.clear();
  FRetiredSentCues.clear();
  FRetiredReceivedCues.clear();
}

void TVOQClientForm::EmptyFrameBuffer() {
  FrameBuffer.clear();
  FFrameStart = 0;
  FScanFrom = 0;
  FSkipToTerminator = false;
}

// --- Connecting ---

void TVOQClientForm::tmConnectTimer() {
  if (!tmConnect->Enabled()) return;  // a tick that was already queued when the timer was stopped
  tmConnect->SetEnabled(false);
  ConnectToServer(ConnectHost, ConnectPort);
}

void TVOQClientForm::ConnectToServer(const std::string& Host, int32_t Port) {
  if (ClientSocket->Connected()) return;
  EmptyFrameBuffer();
  User().IPAddress = PlaceholderKey;
  NewQueues();
  // A socket is activated once: a new attempt gets a fresh socket, which abandons an earlier
  // attempt (look-up or connect) still under way, so only one socket ever exists.
  if (FSocketActivated) ReplaceSocket();
  if (!Host.empty()) ClientSocket->SetHost(Host);
  if (Port != -1) ClientSocket->SetPort(Port);
  FSocketActivated = true;
  try {
    ClientSocket->Activate();
  } catch (const std::exception&) {
  }
  tmping->SetEnabled(true);
}

// --- Receiving ---

void TVOQClientForm::ClientSocketRead() {
  std::string Bytes = ClientSocket->ReceiveText();
  if (Bytes.empty()) return;
  std::string_view Fresh = Bytes;
  if (FSkipToTerminator) {
    // The rest of an overlong frame: dropped up to and including its terminator.
    const size_t End = Fresh.find('\0');
    if (End == std::string_view::npos) return;
    Fresh.remove_prefix(End + 1);
    FSkipToTerminator = false;
  }
  if (FrameBuffer.empty() && Fresh.size() == Bytes.size()) {
    FrameBuffer = std::move(Bytes);
  } else {
    FrameBuffer.append(Fresh);
  }
  // A read that arrives while frames are being handled (a nested event loop inside a handler) only
  // appends: the running loop below takes the new bytes in order.
  if (FInFrameLoop) return;
  FInFrameLoop = true;
  CutFrames();
  FInFrameLoop = false;
}

void TVOQClientForm::CutFrames() {
  // Frames are cut by position; consumed bytes are erased once, after the loop. A handler that
  // empties FrameBuffer (Disconnect, a new connection) resets the positions, which ends the loop
  // and discards the frames that followed in this read.
  for (;;) {
    const size_t End = FrameBuffer.find('\0', std::max(FFrameStart, FScanFrom));
    if (End == std::string::npos) break;
    const size_t Start = FFrameStart;
    FFrameStart = End + 1;
    FScanFrom = End + 1;
    if (End - Start > MaxFrameBytes) {
      LastReceiveTick = FPlatform.TickCount();  // dropped as an undecipherable frame would be
      continue;
    }
    try {
      ProcessFrame(std::string_view(FrameBuffer).substr(Start, End - Start));
    } catch (...) {
      // A frame whose handling failed is dropped; the connection goes on with the next one.
    }
  }
  if (FrameBuffer.size() - FFrameStart > MaxFrameBytes) {
    // Too long without a terminator: drop it and everything up to the next terminator.
    std::string().swap(FrameBuffer);
    EmptyFrameBuffer();
    FSkipToTerminator = true;
    LastReceiveTick = FPlatform.TickCount();
    return;
  }
  FrameBuffer.erase(0, FFrameStart);
  FFrameStart = 0;
  FScanFrom = FrameBuffer.size();
}

void TVOQClientForm::ProcessFrame(std::string_view Frame) {
  // Frame points into FrameBuffer: it is not used after the first call that can re-enter.
  LastReceiveTick = FPlatform.TickCount();
  if (Frame == "RESET") {
    Disconnect();
    ReconnectSoon();
    return;
  }
  TVOQMessage Msg;
  try {
    Msg = TVOQMessage::CreateFromEncryptedString(Frame, User().IPAddress);
  } catch (const std::exception&) {
    return;  // undecipherable: dropped without a report
  }
  if (Msg.Channel != User().Channel && Msg.Channel != BroadcastChannel) return;
  if (Msg.MessageType == 0) return;
  switch (Msg.SequenceType) {
    case stUnknown:
      return;
    case stSequenced:
      ReceivedCue->AddMsg(Msg);
      return;
    case stAckRequested: {
      TVOQMessage Ack(mtAcknowledge, User().Channel);
      Ack.Data = std::to_string(Msg.SequenceNumber);
      SendMsg(Ack);
      // A failed write may have disconnected by now; the message is still acted on.
      HandleServerMessage(Msg);
      return;
    }
    case stUnsequenced:
      HandleServerMessage(Msg);
      return;
  }
}

void TVOQClientForm::HandleServerMessage(TVOQMessage& Msg) {
  if (Msg.GetMessageTarget() != tgtConnection) {
    if (OnMessage) OnMessage(*this, Msg);
    return;  // only connection-level types are acted on below
  }
  switch (Msg.MessageType) {
    case mtWelcome:
      HandleWelcome(Msg);
      break;
    case mtShutdown:
      // No notice and no reconnect; the disconnect notification of the close is ignored, and the
      // frames still buffered are handled.
      User().ShuttingDown = true;
      ClientSocket->Close();
      break;
    case mtReconnect:
      Disconnect();
      ReconnectSoon();
      break;
    case mtClientJoined:
      ClientList->ProcessClientJoinedMsg(Msg.Data);
      break;
    case mtClientLeft:
      if (Msg.Data == User().Name) {
        Disconnect();
        ReconnectSoon();
      } else {
        ClientList->ProcessClientLeftMsg(Msg.Data);
      }
      break;
    case mtClientList:
      ClientList->ProcessClientListMsg(Msg.Data);
      LoggedIn = true;
      if (OnLoggedIn) OnLoggedIn(*this);
      break;
    case mtResendRequest:
      HandleResendRequest(Msg);
      break;
    case mtAvatar:
      ClientList->ProcessAvatarMsg(Msg.Data);
      break;
    case mtRank:
      ClientList->ProcessRankMsg(Msg.Data);
      break;
    case mtAway:
    case mtBack:
      ClientList->ProcessClientStatusMsg(Msg.Data);
      break;
    case mtDisconnect:
      Disconnect();
      break;
    default:
      break;
  }
}

void TVOQClientForm::HandleWelcome(const TVOQMessage& Msg) {
  // "<address as the server sees it>,<connection number>". Both are checked before either is used,
  // so a malformed welcome changes nothing.
  const size_t Comma = Msg.Data.find(',');
  const std::string_view Address =
      Comma == std::string::npos ? std::string_view() : std::string_view(Msg.Data).substr(0, Comma);
  const std::string_view NumberText = Comma == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(Msg.Data).substr(Comma + 1);
  int32_t Number = 0;
  if (!TryStrToInt(NumberText, Number)) {
    AssertFail("Welcome number is not a decimal integer in TVOQClientForm.HandleServerMessage");
  }
  TVOQLocalUser& Local = User();
  Local.IPAddress = Address;  // the cipher key from now on, in both directions
  Local.ConnectionNumber = Number;
  Local.SystemInfo = BuildSystemText(FPlatform.OSVersion(), FPlatform.ComputerIdentity());

  TVOQMessage Login(mtLogin, Local.Channel);
  Login.Data = Local.ToLoginDataString();
  SendMsg(Login);
}

void TVOQClientForm::HandleResendRequest(const TVOQMessage& Msg) {
  int32_t First = 0;
  if (!TryStrToInt(Msg.Data, First)) {
    AssertFail("Resend number is not a decimal integer in TVOQClientForm.HandleServerMessage");
  }
  // Only kept numbers are visited: a request below the oldest kept copy starts there, one above
  // NextSeq writes nothing. A write that fails may disconnect and, through a nested event loop,
  // start a new connection with new queues: the loop stops when SentCue is no longer the queue it
  // started with (the old one is parked, not freed, while this read runs).
  const TSentMessageCue* Cue = SentCue.get();
  for (int64_t Number = std::max<int64_t>(First, Cue->OldestSeq());
       Cue == SentCue.get() && Number <= Cue->NextSeq(); ++Number) {
    if (const TVOQMessage* Copy = Cue->RetrieveMsg(static_cast<int32_t>(Number))) {
      SendNonSequenced(*Copy);
    }
  }
}

// --- Sending ---

void TVOQClientForm::SendSequenced(TVOQMessage& Msg) {
  SentCue->AddMsg(Msg);
  Write(Msg);
}

void TVOQClientForm::SendNonSequenced(const TVOQMessage& Msg) {
  Write(Msg);
}

void TVOQClientForm::Write(const TVOQMessage& Msg) {
  if (ShuttingDown() || !ClientSocket->Connected()) return;
  try {
    std::string Frame = Msg.ToEncrytedString(User().IPAddress);
    Frame.push_back('\0');
    // Msg is not used after this call: a failure raises the error notification inside it, which may
    // disconnect (and run the control's handlers).
    ClientSocket->SendText(Frame);
  } catch (const std::exception&) {
    // The message is lost; a sequenced one can still be asked for with a resend request.
  }
}

void TVOQClientForm::ReconnectSoon() {
  ScheduleConnect(std::string(), -1, ReconnectDelay);
}

// --- Ping and the end of a connection ---

void TVOQClientForm::tmPingTimer() {
  if (!LoggedIn) return;
  TVOQMessage Ping(mtPing, User().Channel);
  const uint32_t Silence = FPlatform.TickCount() - LastReceiveTick;  // wraps harmlessly
  if (Silence > PingAckSilence) Ping.SequenceType = stAckRequested;  // number stays 0, nothing kept
  SendMsg(Ping);
}

void TVOQClientForm::ClientSocketDisconnect() {
  TCPClientDisconnected();
}

void TVOQClientForm::TCPClientDisconnected() {
  if (ShuttingDown()) return;
  LoggedIn = false;
  tmping->SetEnabled(false);
  if (OnDisconnected) OnDisconnected(*this);
}

void TVOQClientForm::ClientSocketError(TErrorEvent, int& ErrorCode) {
  ErrorCode = 0;  // cleared in every case, so the socket layer raises nothing
  if (LoggedIn) Disconnect();
}

}  // namespace murmo
