/*
 * Turns the launcher string into the local user, binds the connection manager and client list
 * callbacks to the control, and schedules a connection. Formatter output collects in
 * ReceiveBuffer; each DeliverReceived hands it to the sink through OnReceive and then empties it.
 * A typed line passes a flood limit and a profanity test before it becomes a typed message. Client
 * list changes rebuild UserListHTML and raise OnUserListHTML. Host-facing members return TResult
 * through Guard, sink calls are wrapped so that handler exceptions are swallowed, and the panel
 * members only store values.
 */
#include "control/MurmoImpl.h"

#include <exception>

#include "connection/VOQClient.h"
#include "control/ChatActiveXInputs.h"
#include "control/UserListRendering.h"
#include "platform/Platform.h"
#include "presentation/ChatHandler.h"
#include "presentation/VOQProfanityFilter.h"
#include "protocol/VOQMessage.h"
#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"
#include "users/VOQLocalUser.h"
#include "users/VoqClientList.h"

namespace murmo {

// Shared by every control in the process; each constructor assigns the banner again, and /INFO
// reads it.
std::string VersionText;

namespace {

constexpr const char* LauncherMutexName = "NorvaneLauncherRunning";
// The server port every Inputs put gives the local user; the launcher string supplies only the
// host.
constexpr int32_t ChatPort = 10255;
// Milliseconds between the Inputs put and the scheduled connect.
constexpr uint32_t ConnectDelay = 10;
// Minimum ticks (milliseconds) between two sent typed lines; a line typed sooner is dropped
// without notice.
constexpr uint32_t FloodLimit = 250;

}  // namespace

TMurmo::TMurmo(IPlatform& Platform, const std::string& EmoticonHost) : Platform(Platform) {
  // May be nullptr when the platform cannot create the mutex; Destroy checks for that before
  // releasing it.
  LauncherMutex = Platform.CreateNamedMutex(LauncherMutexName);
  LauncherInput = std::make_unique<TLauncherInput>();
  // An empty host uses the formatter's default constructor instead of passing an empty text.
  Formatter = EmoticonHost.empty() ? std::make_unique<TChatHandler>()
                                   : std::make_unique<TChatHandler>(EmoticonHost);
  Formatter->SetHostExecutablePath(Platform.HostExecutablePath());
  Connection = std::make_unique<TVOQClientForm>(Platform);
  LocalUser = std::make_unique<TVOQLocalUser>();
  // Lent, not owned: the connection manager reaches the local user through this pointer.
  Connection->LocalUser = LocalUser.get();
  LastSendTick = 0;
  IconURLs.clear();
  VersionText = "Murmo - Released OCT 1 2004";
}

TMurmo::~TMurmo() {
  Destroy();
}

void TMurmo::Destroy() {
  if (Destroyed) return;
  // Set first, so a host that calls Destroy again from inside OnDestroy, or the destructor
  // afterwards, returns at once.
  Destroyed = true;
  try {
    if (EventSink) EventSink->OnDestroy();
    if (LauncherMutex) {
      LauncherMutex->Release();
      LauncherMutex.reset();
    }
  } catch (...) {
  }
  try {
    // Freed before the disconnect, so the OnDisconnected callback finds no formatter and delivers
    // nothing while the control is going away.
    Formatter.reset();
  } catch (...) {
  }
  try {
    if (Connection) {
      // Disconnect may raise OnDisconnected; with the formatter gone it shows nothing.
      Connection->Disconnect();
      // The pointer is cleared before LocalUser is freed, and the connection manager is freed
      // last.
      Connection->LocalUser = nullptr;
      LocalUser.reset();
      Connection.reset();
    }
  } catch (...) {
  }
}

template <typename TAction>
TResult TMurmo::Guard(TAction&& Action) {
  try {
    // Only a failing call changes LastErrorText; a successful one leaves the previous failure text
    // in place.
    Action();
    return TResult::Ok;
  } catch (const std::exception& E) {
    LastErrorText = E.what();
  } catch (...) {
    LastErrorText = "Unknown failure";
  }
  return TResult::Fail;
}

TResult TMurmo::ConnectEventSink(IMurmoEventSink* Sink) {
  // Replaces any earlier sink; the control does not own it.
  EventSink = Sink;
  return TResult::Ok;
}

TResult TMurmo::DisconnectEventSink() {
  EventSink = nullptr;
  return TResult::Ok;
}

// --- Output and delivery ---

void TMurmo::AppendReceived(const std::string& Html) {
  ReceiveBuffer += Html;
}

void TMurmo::DeliverReceived() {
  if (IMurmoEventSink* Sink = EventSink) {
    try {
      Sink->OnReceive();
    } catch (...) {
    }
  }
  // Cleared even when no sink is connected or the sink throws, so output never carries over into
  // the next delivery.
  ReceiveBuffer.clear();
}

void TMurmo::Notify(const std::string& Text) {
  // After Destroy the formatter is gone and notices are dropped.
  if (Formatter) Formatter->NotifyUserInChat(Text);
}

// --- Inputs ---

TResult TMurmo::GetInputs(std::string& Value) const {
  Value = InputsText;
  return TResult::Ok;
}

TResult TMurmo::SetInputs(const std::string& Value) {
  return Guard([&] { ApplyInputs(Value); });
}

void TMurmo::ApplyInputs(const std::string& Value) {
  // Stored before anything can fail, so GetInputs returns this text even when the put fails.
  InputsText = Value;
  Assert(Connection && Formatter, "The control has been destroyed in TMurmo.SetInputs");
  // Raises on a launcher string that does not decode; Guard turns that into Fail, and the local
  // user and connection below stay as they were.
  LauncherInput->Parse(Value, [this] { return Platform.TickCount(); });
  DoubleBuffered = true;

  TVOQLocalUser& User = *LocalUser;
  User.DisplayName = LauncherInput->UserName;
  User.Name = LauncherInput->UserID;
  User.ServerHost = LauncherInput->ServerHost;
  User.ServerPort = ChatPort;
  User.Channel = LauncherInput->RoomID;
  // Rank is an integer in the launcher string but a text on the local user: 5 becomes "5".
  User.Rank = std::to_string(LauncherInput->Rank);
  User.RoleTag = LauncherInput->RoleTag;
  User.ClientType = ctC;
  // Joined with "-" so the rendering code can split it back: icon "3" and caption "Mods" give
  // "3-Mods".
  User.IconAndLabel = LauncherInput->IconIndex + "-" + LauncherInput->ListCaption;

  // The callbacks are assigned, not added, so repeated puts do not stack handlers.
  BindNeighbours();
  Formatter->SetLocalUser(*LocalUser);
  // Whatever the formatter emits collects in ReceiveBuffer until the next DeliverReceived.
  Formatter->OnOutput = [this](const std::string& Html) { AppendReceived(Html); };

  // Raises OnDisconnected, and so delivers "disconnected.", when the socket was connected.
  Connection->Disconnect();
  // Dropping the old connection first lets a second put move the control to a new server and room.
  Connection->ScheduleConnect(User.ServerHost, User.ServerPort, ConnectDelay);
  Notify("<html><hr></html>Connecting to chat...");
  DeliverReceived();
}

void TMurmo::BindNeighbours() {
  Connection->OnLoggedIn = [this](TVOQClientForm&) { HandleConnected(); };
  Connection->OnDisconnected = [this](TVOQClientForm&) { HandleDisconnected(); };
  Connection->OnMessage = [this](TVOQClientForm&, const TVOQMessage& Msg) { HandleMessage(Msg); };

  TVOQclientList& List = *Connection->ClientList;
  // A full list load and every add, removal, avatar, rank or status change all end in a rebuild of
  // UserListHTML.
  List.OnListLoaded = [this](TVOQclientList&) { RebuildUserListHTML(); };
  List.OnClientAdded = [this](TVOQclientList&, TVOQCLientItem*) { HandleUserAdded(); };
  List.OnClientRemoved = [this](TVOQclientList&, TVOQCLientItem*) { HandleUserRemoved(); };
  List.OnAvatarChanged = [this](TVOQclientList&, TVOQCLientItem*) { HandleUserChanged(); };
  List.OnRankChanged = [this](TVOQclientList&, TVOQCLientItem*) { HandleUserChanged(); };
  List.OnStatusChanged = [this](TVOQclientList&, TVOQCLientItem*) { HandleUserChanged(); };
}

// --- Incoming ---

void TMurmo::HandleConnected() {
  if (!Formatter) return;
  Notify("Connected.");
  DeliverReceived();
}

void TMurmo::HandleDisconnected() {
  if (!Formatter) return;
  Notify("disconnected.");
  DeliverReceived();
}

void TMurmo::HandleMessage(const TVOQMessage& Message) {
  if (!Formatter) return;
  // Emptied first, so this delivery carries only this message's output; a message not aimed at
  // chat still raises OnReceive, with an empty buffer.
  ReceiveBuffer.clear();
  if (Message.GetMessageTarget() == tgtChat) Formatter->DisplayMessage(Message);
  DeliverReceived();
}

// --- Typed lines ---

TResult TMurmo::Send(const std::string& ChatString) {
  return Guard([&] { SendLine(ChatString); });
}

void TMurmo::SendLine(const std::string& ChatString) {
  // After Destroy, sending does nothing and Send still returns Ok.
  if (!Connection) return;
  if (ChatString.empty()) return;
  const uint32_t Now = Platform.TickCount();
  // Unsigned subtraction survives the tick wrapping: last 4294967200 and now 50 give 146, under
  // 250, so the line is dropped; last 1000 and now 1300 give 300, and the line goes. Zero means
  // nothing has been sent yet.
  if (LastSendTick != 0 && static_cast<uint32_t>(Now - LastSendTick) < FloodLimit) return;
  // Taken before the profanity test, so a rejected line also starts a new flood period.
  LastSendTick = Now;

  if (ContainsProfanity(ChatString)) {
    // The typed text sits inside a section the formatter passes through as HTML.
    Notify(R"(<html><table BORDER=5 BORDERCOLOR=RED><tr><td bgColor=yellow>Your message: <b>")" +
           EscapeHTML(ChatString) + R"("</b> was rejected.)");
    // Shows the user's own address as the local user holds it.
    Notify("<html>Your IP : " + LocalUser->IPAddress);
    Notify("<html></table>");
    DeliverReceived();
    return;
  }

  // Other clients' formatters take the tag in any letter case.
  const std::string Line = ReplaceAllIgnoreCase(ChatString, "<html>", "<h.t.m.l.>");
  // Commands are matched in this order by case-insensitive prefix; "/MSG" needs no space, so
  // "/MSGbob hi" is a private message too.
  if (StartsWithIgnoreCase(Line, "/MSG")) {
    SendPrivate(Line);
  } else if (StartsWithIgnoreCase(Line, "/ME ")) {
    // "/ME waves" sends the action "<display name>,waves".
    SendTyped(mtAction, LocalUser->DisplayName + "," + Line.substr(4));
  } else if (StartsWithIgnoreCase(Line, "/HELP")) {
    // /HELP sends nothing and shows nothing.
    return;
  } else if (StartsWithIgnoreCase(Line, "/INFO")) {
    // The banner is shown locally, then the command line itself goes out as an ordinary chat line.
    Notify(VersionText);
    DeliverReceived();
    SendTyped(mtChatLine, LocalUser->DisplayName + "," + Line);
  } else if (StartsWithIgnoreCase(Line, "/AWAY")) {
    // The away flag goes out under the user's Name, the action text under the display name.
    SendTyped(mtAway, LocalUser->Name + ",1");
    LocalUser->Away = true;
    // substr(5) keeps what follows "/AWAY", leading space included: "/AWAY lunch" gives "<display
    // name>, is away.  lunch".
    SendTyped(mtAction, LocalUser->DisplayName + ", is away. " + Line.substr(5));
  } else if (StartsWithIgnoreCase(Line, "/BACK")) {
    SendTyped(mtBack, LocalUser->Name + ",0");
    LocalUser->Away = false;
    SendTyped(mtAction, LocalUser->DisplayName + ", is back. " + Line.substr(5));
  } else {
    // A plain chat line is sent as "<display name>,<text>".
    SendTyped(mtChatLine, LocalUser->DisplayName + "," + Line);
  }
}

void TMurmo::SendPrivate(const std::string& Line) {
  // "/MSG bob hi" and "/MSGbob hi" both leave "bob hi".
  const std::string Rest = Line.substr(StartsWithIgnoreCase(Line, "/MSG ") ? 5 : 4);
  const size_t Space = Rest.find(' ');
  // The text up to the first space is the recipient; with no space the name is empty and the whole
  // rest is the text.
  const std::string Name = Space == std::string::npos ? std::string() : Rest.substr(0, Space);
  const std::string Text = Space == std::string::npos ? Rest : Rest.substr(Space + 1);

  // Looked up by display name ignoring case, but the message is sent to the recipient's Name.
  const TVOQCLientItem* Recipient = Connection->ClientList->FindByDisplayNameIgnoreCase(Name);
  if (!Recipient) return;
  // Read before sending: a failed write disconnects inside the call.
  const bool Away = Recipient->Away;
  Connection->SendPrivateMessage(Recipient->Name, Text);
  if (Formatter) {
    // The echo uses the name as typed: "To bob(away):: hi".
    Formatter->NotifyPrivateInChat("To " + Name + (Away ? "(away):: " : ":: ") + Text);
  }
  DeliverReceived();
}

void TMurmo::SendTyped(uint8_t MessageType, const std::string& Data) {
  if (!Connection) return;
  TVOQMessage Msg(MessageType, -1);
  Msg.Data = Data;
  // Every typed message goes to the local user's channel, the RoomID of the last Inputs put.
  Msg.Channel = LocalUser->Channel;
  Connection->SendMsg(Msg);
}

// --- User list ---

void TMurmo::RebuildUserListHTML() {
  if (!Connection) return;
  TVOQclientList& List = *Connection->ClientList;
  // Sorted here because RenderUserListHTML renders rows in the order the caller leaves the list.
  List.Sort();
  UserListHTML = RenderUserListHTML(List, IconURLs);
  if (IMurmoEventSink* Sink = EventSink) {
    try {
      Sink->OnUserListHTML();
    } catch (...) {
    }
  }
}

void TMurmo::HandleUserAdded() {
  if (!Connection) return;
  Connection->ClientList->Sort();
  RebuildUserListHTML();
}

void TMurmo::HandleUserRemoved() {
  RebuildUserListHTML();
}

void TMurmo::HandleUserChanged() {
  RebuildUserListHTML();
}

TResult TMurmo::GetUserListString(std::string& Value) {
  return Guard([&] {
    Value.clear();
    // After Destroy this returns Ok with an empty text.
    if (!Connection) return;
    Connection->ClientList->Sort();
    Value = RenderUserListString(*Connection->ClientList);
  });
}

TResult TMurmo::SetUserListString(const std::string&) {
  return TResult::Ok;
}

TResult TMurmo::GetImageIconURL(std::string& Value) const {
  Value.clear();
  return TResult::Ok;
}

TResult TMurmo::SetImageIconURL(const std::string& Value) {
  // Replaces the whole list; HTML already rendered keeps its addresses until the next rebuild.
  return Guard([&] { IconURLs = SplitIconLines(Value); });
}

TResult TMurmo::GetReceiveBuffer(std::string& Value) const {
  Value = ReceiveBuffer;
  return TResult::Ok;
}

TResult TMurmo::SetReceiveBuffer(const std::string&) {
  return TResult::Ok;
}

TResult TMurmo::GetUserListHTML(std::string& Value) const {
  Value = UserListHTML;
  return TResult::Ok;
}

TResult TMurmo::SetUserListHTML(const std::string&) {
  return TResult::Ok;
}

// --- Panel ---

void TMurmo::RaisePanelEvent(void (IMurmoEventSink::*Event)()) {
  // One guarded path serves all six parameterless panel events; a throwing handler is ignored.
  if (IMurmoEventSink* Sink = EventSink) {
    try {
      (Sink->*Event)();
    } catch (...) {
    }
  }
}

void TMurmo::PanelActivate() {
  RaisePanelEvent(&IMurmoEventSink::OnActivate);
}
void TMurmo::PanelClick() {
  RaisePanelEvent(&IMurmoEventSink::OnClick);
}
void TMurmo::PanelCreate() {
  RaisePanelEvent(&IMurmoEventSink::OnCreate);
}
void TMurmo::PanelDblClick() {
  RaisePanelEvent(&IMurmoEventSink::OnDblClick);
}
void TMurmo::PanelDeactivate() {
  RaisePanelEvent(&IMurmoEventSink::OnDeactivate);
}
void TMurmo::PanelPaint() {
  RaisePanelEvent(&IMurmoEventSink::OnPaint);
}

void TMurmo::PanelKeyPress(char& Key) {
  if (IMurmoEventSink* Sink = EventSink) {
    // Goes through unsigned char, so bytes above 127 reach the sink as 128..255, not as negative
    // values.
    int16_t Value = static_cast<unsigned char>(Key);
    try {
      Sink->OnKeyPress(Value);
      // Only a handler that returns normally changes the key, and only its low byte is kept: 0x141
      // gives 0x41 ('A').
      Key = static_cast<char>(Value & 0xFF);
    } catch (...) {
    }
  }
}

// Each use expands to a getter and a setter that only copy the stored field.
#define MURMO_STORED_PROPERTY(Type, Name)        \
  TResult TMurmo::Get##Name(Type& Value) const { \
    Value = Name;                                \
    return TResult::Ok;                          \
  }                                              \
  TResult TMurmo::Set##Name(Type Value) {        \
    Name = Value;                                \
    return TResult::Ok;                          \
  }
// The same pair for text fields, with the value passed by const reference.
#define MURMO_STORED_TEXT(Name)                         \
  TResult TMurmo::Get##Name(std::string& Value) const { \
    Value = Name;                                       \
    return TResult::Ok;                                 \
  }                                                     \
  TResult TMurmo::Set##Name(const std::string& Value) { \
    Name = Value;                                       \
    return TResult::Ok;                                 \
  }

MURMO_STORED_PROPERTY(bool, Visible)
MURMO_STORED_PROPERTY(bool, AutoScroll)
MURMO_STORED_PROPERTY(bool, AutoSize)
MURMO_STORED_PROPERTY(TxActiveFormBorderStyle, AxBorderStyle)
MURMO_STORED_TEXT(Caption)
MURMO_STORED_PROPERTY(int32_t, Color)
MURMO_STORED_TEXT(Font)
MURMO_STORED_PROPERTY(bool, KeyPreview)
MURMO_STORED_PROPERTY(int32_t, PixelsPerInch)
MURMO_STORED_PROPERTY(TxPrintScale, PrintScale)
MURMO_STORED_PROPERTY(bool, Scaled)
MURMO_STORED_PROPERTY(bool, DropTarget)
MURMO_STORED_TEXT(HelpFile)
MURMO_STORED_PROPERTY(bool, DoubleBuffered)
MURMO_STORED_PROPERTY(bool, Enabled)
MURMO_STORED_PROPERTY(int16_t, Cursor)

#undef MURMO_STORED_PROPERTY
#undef MURMO_STORED_TEXT

TResult TMurmo::GetActive(bool& Value) const {
  Value = Active;
  return TResult::Ok;
}

TResult TMurmo::GetVisibleDockClientCount(int32_t& Value) const {
  Value = VisibleDockClientCount;
  return TResult::Ok;
}

}  // namespace murmo
