/*
 * Runs a TCP chat relay on one asio io_context. It accepts clients, sends each a welcome frame,
 * then deciphers 0x00-terminated frames with a key taken from the peer's address. Logged-in users
 * are grouped into rooms by channel number; chat, status and join/leave events are broadcast with
 * per-member sequence numbers, and the last 100 per room are kept for resend requests. Output is
 * appended to each connection's buffer and written in one batch per loop turn by FlushAll, which
 * also closes slow readers. A timer sweep closes silent or lingering connections, and
 * ExecuteCommand serves operator commands. Closed connections move to Closed and are freed only by
 * Reap, so raw pointers held within a turn stay valid.
 */
#include "ChatServer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>

#include "protocol/VOQMessage.h"
#include "protocol/VOQStringUtilities.h"
#include "protocol/voqencryption.h"
#include "users/VOQClientItem.h"

namespace murmo {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// Channel put on the welcome frame. HandleLogin refuses it as a user's channel, so no room ever
// carries this number.
constexpr int32_t BroadcastChannel = 99999999;
// Key for the welcome frame only. The client learns its own address-derived key from that frame's
// data, so it cannot be used for the welcome itself.
constexpr const char* WelcomeKey = "8.6.4.2";
// Size of each room's ring of kept broadcasts. Id n lives in Kept[n % 100], so only the newest 100
// ids can be resent.
constexpr size_t KeptMessages = 100;
// Size of ReadScratch, the one buffer shared by every read. A single read_some takes at most this
// many bytes.
constexpr size_t ReadChunk = 64 * 1024;
// Output buffers keep their capacity while a connection is busy (no regrowth per write); one that
// grew past this is released as soon as it has been written out, and every idle one at the next
// sweep.
constexpr size_t KeepCapacity = 256 * 1024;

// Writes decimal digits with no allocation. 24 chars hold any int64 with its sign (at most 20), so
// to_chars cannot run out of room here.
void AppendNumber(std::string& Out, int64_t Value) {
  char Digits[24];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Out.append(Digits, Result.ptr);
}

std::string NumberText(int64_t Value) {
  std::string Text;
  AppendNumber(Text, Value);
  return Text;
}

// A non-blocking socket reports "nothing now" with either code. Both mean wait and retry, not
// failure.
bool WouldBlock(const error_code& Error) {
  return Error == asio::error::would_block || Error == asio::error::try_again;
}

// A channel configuration of 13 "name:value" elements whose second element is the notice shown to
// the user. "^" separates elements and "#" stands for "^" in element 12, so neither may appear in a
// value.
std::string ChannelConfig(int32_t Room, std::string Notice) {
  // Replacing '^' keeps the notice a single element. For example, "a^b" becomes "a b".
  std::replace(Notice.begin(), Notice.end(), '^', ' ');
  std::string Data = "Room:" + NumberText(Room);
  Data += "^Notice:" + Notice;
  // The remaining eleven elements are fixed. Topic, Motd and Extra are empty.
  Data += "^Topic:^Owner:murmo-server^Moderated:0^Private:0^Logged:0^Guests:1^Host:murmo-server";
  Data += "^Voice:0^Level:0^Motd:^Extra:";
  return Data;
}

}  // namespace

// Accepts "0" (no limit, both outputs 0) or "L/S" with L >= 0 and S > 0. For example, "5/10" gives
// 5 lines in 10 seconds. "5/0", "-1/3" and "5" return false and leave both outputs untouched,
// since they are assigned only on success.
bool ParseFloodLimit(std::string_view Text, int& Lines, int& Seconds) {
  if (Text == "0") {
    Lines = 0;
    Seconds = 0;
    return true;
  }
  const size_t Slash = Text.find('/');
  int32_t L = 0, S = 0;
  if (Slash == std::string_view::npos || !TryStrToInt(Text.substr(0, Slash), L) ||
      !TryStrToInt(Text.substr(Slash + 1), S) || L < 0 || S <= 0)
    return false;
  Lines = L;
  Seconds = S;
  return true;
}

// One message a room sent to all its members, kept so that a member can ask for it again.
struct TKeptMessage {
  uint8_t Type = 0;
  std::string Data;
};

// The users logged in with one channel number. Sequenced messages from the server are exactly the
// room's broadcasts, each with a room-wide id; a member's sequence number n is the id SeqBase + n.
struct TChatRoom {
  int32_t Number = 0;
  // The bot is not a connection. It shows up only in the client list, the WHO output and the
  // welcome line broadcast on each login.
  bool HasBot = false;
  // Raw pointers, removed by LeaveRoom before a connection is closed. A room's pointers therefore
  // always refer to live connections.
  std::vector<TServerConnection*> Members;
  // Id of the next broadcast. It starts at 1, so SeqBase = NextId - 1 makes the first broadcast a
  // member sees arrive as sequence 1.
  uint64_t NextId = 1;
  std::array<TKeptMessage, KeptMessages> Kept;
};

// One accepted client. Owned by TChatServer::Connections (and by the handlers pending on it); lives
// on the server's thread.
class TServerConnection : public std::enable_shared_from_this<TServerConnection> {
 public:
  explicit TServerConnection(tcp::socket Socket) : Socket(std::move(Socket)) {}

  tcp::socket Socket;
  // Taken from NextConnectionNumber. It is the key into Connections and appears as "#n" in logs.
  uint32_t Number = 0;
  std::string Key;  // the peer's address as seen here: the cipher key after the welcome
  std::string Out;  // enciphered frames not yet written; Out[0, OutPos) is written already
  size_t OutPos = 0;
  std::string Partial;  // bytes of a frame whose terminator has not arrived
  // Set once an unterminated frame grows past MaxFrameBytes. Bytes are then dropped up to the next
  // 0x00, and that 0x00 counts as one bad frame.
  bool SkippingFrame = false;
  // A wait_write is pending. Flush returns at once while this is set, so only that handler resumes
  // writing.
  bool WriteArmed = false;
  // Keeps a connection listed in Dirty only once per flush.
  bool InDirty = false;
  bool IsClosed = false;
  // A graceful close has begun. Input is ignored, and Out is written and then the send side is
  // shut. The socket closes at the peer's eof or error, or at LingerDeadline.
  bool Draining = false;
  // The queue passed MaxQueuedBytes. Nothing more is appended, and FlushAll closes the connection.
  bool Overflowed = false;
  // Until this is set, only a login frame is accepted.
  bool LoggedIn = false;

  TVOQCLientItem User;
  std::string LoginData;
  // Null before login and after LeaveRoom. FindByName uses it to pick live members.
  TChatRoom* Room = nullptr;
  // Room id just before this member's first broadcast. For example, with NextId 7 at login, the
  // join broadcast takes id 7 and SeqBase becomes 7, so id 8 reaches this member as sequence 1.
  uint64_t SeqBase = 0;
  // Counter for the "t" numbers on frames sent with AckRequested. It is separate from broadcast
  // sequence numbers.
  int32_t AckSeq = 0;

  std::chrono::steady_clock::time_point LastActivity;
  std::chrono::steady_clock::time_point LingerDeadline;
  // Start of the current bad-frame window. BadCount counts bad frames inside it.
  std::chrono::steady_clock::time_point BadWindowStart;
  int BadCount = 0;
  // Ring of the last FloodLines send times in ms. FloodNext is the slot of the oldest one.
  std::vector<int64_t> FloodTimes;
  size_t FloodNext = 0;
  bool FloodNoticed = false;

  size_t Queued() const { return Out.size() - OutPos; }
};

TChatServer::TChatServer(asio::io_context& Io, TServerOptions Options,
                         std::shared_ptr<spdlog::logger> Log)
    : Io(Io),
      Options(std::move(Options)),
      Log(std::move(Log)),
      Acceptor(Io),
      SweepTimer(Io),
      AcceptPause(Io),
      ReadScratch(ReadChunk) {
  // The bot's login string is built once and prepended to every room-1 client list.
  if (!this->Options.BotName.empty()) {
    TVOQCLientItem Bot;
    Bot.Name = this->Options.BotName;
    Bot.DisplayName = this->Options.BotName;
    Bot.ClientType = ctB;
    Bot.IPAddress = this->Options.ListenAddress;
    // RoomFor gives a bot only to room 1, which matches this channel.
    Bot.Channel = 1;
    BotLoginData = Bot.ToLoginDataString();  // raises on a name holding "," or ";"
  }
}

TChatServer::~TChatServer() {
  Stop();
}

// The throwing asio overloads are used, so a bad address or a busy port raises from Start.
void TChatServer::Start() {
  const tcp::endpoint Where(asio::ip::make_address(Options.ListenAddress), Options.Port);
  Acceptor.open(Where.protocol());
  Acceptor.set_option(tcp::acceptor::reuse_address(true));
  Acceptor.bind(Where);
  Acceptor.listen(asio::socket_base::max_listen_connections);
  Log->info("listening on {}:{}{}", Options.ListenAddress, Options.Port,
            Options.BotName.empty() ? std::string() : ", bot " + Options.BotName + " in room 1");
  DoAccept();
  ArmSweep();
}

// Stopped makes repeat calls do nothing. Closed sockets make pending handlers run with errors, and
// those handlers check Stopped or IsClosed.
void TChatServer::Stop() {
  if (Stopped) return;
  Stopped = true;
  error_code Ignored;
  Acceptor.close(Ignored);
  SweepTimer.cancel();
  AcceptPause.cancel();
  for (auto& [Number, Conn] : Connections) {
    Conn->IsClosed = true;
    Conn->Socket.close(Ignored);
  }
  Connections.clear();
  Rooms.clear();
  Dirty.clear();
  PendingClose.clear();
  Closed.clear();
  // Reset here because CloseConnection, the only place that decrements it, is not called for these
  // connections.
  Stats.Connections = 0;
}

tcp::endpoint TChatServer::LocalEndpoint() const {
  error_code Ignored;
  return Acceptor.local_endpoint(Ignored);
}

// --- Accepting
// -----------------------------------------------------------------------------------------

void TChatServer::DoAccept() {
  Acceptor.async_accept([this](const error_code& Error, tcp::socket Socket) {
    // operation_aborted comes from Acceptor.close in Stop. A success re-arms the accept at once.
    if (Error == asio::error::operation_aborted || Stopped) return;
    if (!Error) {
      OnAccepted(std::move(Socket));
      return DoAccept();
    }
    // Out of descriptors or memory: pause instead of spinning on a listener that stays readable.
    Log->warn("accept failed: {}; pausing 100 ms", Error.message());
    AcceptPause.expires_after(std::chrono::milliseconds(100));
    AcceptPause.async_wait([this](const error_code& Error) {
      if (!Error && !Stopped) DoAccept();
    });
  });
}

// remote_endpoint fails if the peer has already gone. In that case the socket is simply destroyed.
void TChatServer::OnAccepted(tcp::socket Socket) {
  error_code Error;
  const tcp::endpoint Peer = Socket.remote_endpoint(Error);
  if (!Error) Socket.set_option(tcp::no_delay(true), Error);
  // Non-blocking mode lets read_some and write_some return would_block instead of stalling the
  // loop.
  if (!Error) Socket.non_blocking(true, Error);
  if (Error) {
    Log->warn("accepted connection dropped at once: {}", Error.message());
    return;
  }
  auto Conn = std::make_shared<TServerConnection>(std::move(Socket));
  Conn->Number = NextConnectionNumber++;
  Conn->Key = Peer.address().to_string();
  Conn->LastActivity = TClock::now();
  Conn->BadWindowStart = Conn->LastActivity;
  Connections.emplace(Conn->Number, Conn);
  ++Stats.Accepted;
  ++Stats.Connections;
  Log->info("#{} connected from {}:{}", Conn->Number, Conn->Key, Peer.port());

  TVOQMessage Welcome(mtWelcome, BroadcastChannel);
  // The client learns its cipher key and its connection number from this data.
  Welcome.Data = Conn->Key + "," + NumberText(Conn->Number);
  TextScratch.clear();
  Welcome.AppendTo(TextScratch);
  VOQEncryptAppend(Conn->Out, TextScratch, WelcomeKey);
  // Each frame on the wire ends with 0x00, the same terminator HandleData splits on.
  Conn->Out.push_back('\0');
  MarkDirty(*Conn);

  // This first wait holds the shared_ptr, which keeps the connection alive. Later waits take one
  // through shared_from_this.
  Conn->Socket.async_wait(tcp::socket::wait_read, [this, Conn](const error_code& Error) {
    if (Error || Conn->IsClosed) return;
    OnReadable(*Conn);
  });
}

// --- Reading
// -------------------------------------------------------------------------------------------

void TChatServer::OnReadable(TServerConnection& Conn) {
  error_code Error;
  const size_t Count = Conn.Socket.read_some(asio::buffer(ReadScratch), Error);
  // would_block with Count 0 follows a spurious wakeup, and the wait is simply re-armed.
  if (!Error || WouldBlock(Error)) {
    if (Count > 0 && !Conn.Draining) HandleData(Conn, ReadScratch.data(), Count);
    if (!Conn.IsClosed) {
      Conn.Socket.async_wait(tcp::socket::wait_read,
                             [this, Self = Conn.shared_from_this()](const error_code& Error) {
                               if (Error || Self->IsClosed) return;
                               OnReadable(*Self);
                             });
    }
  } else if (Conn.Draining) {
    CloseConnection(Conn, "closed after the server ended it");
  } else {
    CloseConnection(Conn, Error == asio::error::eof ? "closed by peer" : Error.message());
  }
  ScheduleFlush();
}

// Cuts the received bytes at each 0x00. Complete frames inside this read are handled in place; only
// the unfinished tail is copied into Partial.
void TChatServer::HandleData(TServerConnection& Conn, const char* Data, size_t Size) {
  Conn.LastActivity = TClock::now();
  const char* End = Data + Size;
  // Stops once a handled frame closed the connection or started draining it. The rest of the read
  // is ignored.
  while (Data < End && !Conn.IsClosed && !Conn.Draining) {
    const char* Zero = static_cast<const char*>(std::memchr(Data, 0, End - Data));
    if (!Zero) {
      if (!Conn.SkippingFrame) {
        // The limit counts what is held plus the new bytes. On overflow, Partial's storage is
        // released entirely.
        if (Conn.Partial.size() + (End - Data) > Options.MaxFrameBytes) {
          Conn.SkippingFrame = true;
          Conn.Partial.clear();
          Conn.Partial.shrink_to_fit();
        } else {
          Conn.Partial.append(Data, End);
        }
      }
      return;
    }
    if (Conn.SkippingFrame) {
      Conn.SkippingFrame = false;
      BadFrame(Conn, "frame over the size limit");
    } else if (!Conn.Partial.empty()) {
      if (Conn.Partial.size() + (Zero - Data) > Options.MaxFrameBytes) {
        Conn.Partial.clear();
        BadFrame(Conn, "frame over the size limit");
      } else {
        Conn.Partial.append(Data, Zero);
        // Moved out so the handler reads a local string. Partial is then ready for the next frame.
        const std::string Frame = std::move(Conn.Partial);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        Conn.Partial.clear();
        HandleFrame(Conn, Frame);
      }
    } else if (static_cast<size_t>(Zero - Data) > Options.MaxFrameBytes) {
      BadFrame(Conn, "frame over the size limit");
    } else {
      HandleFrame(Conn, std::string_view(Data, Zero - Data));
    }
    Data = Zero + 1;
  }
}

// Uses a fixed window: the count resets once more than BadFrameWindow has passed since the window
// began. With MaxBadFrames 3, the fourth bad frame in one window closes the connection.
void TChatServer::BadFrame(TServerConnection& Conn, const char* Why) {
  ++Stats.BadFrames;
  const auto Now = TClock::now();
  if (Now - Conn.BadWindowStart > Options.BadFrameWindow) {
    Conn.BadWindowStart = Now;
    Conn.BadCount = 0;
  }
  Log->debug("#{} bad frame: {}", Conn.Number, Why);
  if (++Conn.BadCount > Options.MaxBadFrames) {
    ++Stats.ClosedForBadFrames;
    CloseConnection(Conn, "too many bad frames");
  }
}

void TChatServer::HandleFrame(TServerConnection& Conn, std::string_view Frame) {
  if (Frame.empty()) return BadFrame(Conn, "empty frame");
  TVOQMessage Msg;
  try {
    // Any exception from deciphering or parsing counts as one bad frame, not a fatal error.
    Msg = TVOQMessage::CreateFromEncryptedString(Frame, Conn.Key);
  } catch (const std::exception&) {
    return BadFrame(Conn, "does not decipher or parse");
  }
  if (Msg.MessageType == 0 || Msg.SequenceType == stUnknown)
    return BadFrame(Conn, "does not parse");

  if (!Conn.LoggedIn) {
    if (Msg.MessageType != mtLogin) return BadFrame(Conn, "not logged in");
    return HandleLogin(Conn, Msg.Data);
  }
  // Once logged in, every frame must name the user's own room.
  if (Msg.Channel != Conn.User.Channel) return BadFrame(Conn, "channel is not the user's room");

  switch (Msg.MessageType) {
    case mtPing:
      // Only a ping that asks for an acknowledgment is answered. The reply echoes the ping's
      // sequence number.
      if (Msg.SequenceType == stAckRequested)
        SendTo(Conn, mtAcknowledge, NumberText(Msg.SequenceNumber), Conn.User.Channel);
      break;
    case mtAcknowledge:
      break;
    case mtResendRequest:
      HandleResend(Conn, Msg.Data);
      break;
    case mtSendPrivate:
      HandlePrivate(Conn, Msg.Data);
      break;
    case mtAway:
    case mtBack:
      HandleStatus(Conn, Msg.MessageType);
      break;
    case mtChatLine:
    case mtAction:
      HandleChat(Conn, Msg.MessageType, Msg.Data);
      break;
    default:
      BadFrame(Conn, "a type clients may not send");
  }
}

// --- Messages from logged-in users
// ---------------------------------------------------------------------

void TChatServer::HandleLogin(TServerConnection& Conn, const std::string& Data) {
  TVOQCLientItem& User = Conn.User;
  try {
    User.SetFromLoginDataString(Data);
    User.IPAddress = Conn.Key;
    Conn.LoginData = User.ToLoginDataString();
  } catch (const std::exception&) {
    return CloseConnection(Conn, "malformed login");
  }
  // ';' is refused because client lists join login strings with ';'.
  if (Data.find(';') != std::string::npos || User.Name.empty() || User.Channel < 0 ||
      User.Channel == BroadcastChannel)
    return CloseConnection(Conn, "malformed login");
  if (User.Channel == 1 && !Options.BotName.empty() && User.Name == Options.BotName)
    return CloseConnection(Conn, "login under the bot's name");

  // The older login leaves first (which may empty and remove its room), then the room is looked up.
  for (TServerConnection* Older : FindByName(User.Name)) {
    if (Older->User.Channel != User.Channel) continue;
    Log->info("#{} {} replaced by a newer login (#{})", Older->Number, Older->User.Name,
              Conn.Number);
    // The older client is told it is disconnected before the graceful close flushes its output.
    SendTo(*Older, mtDisconnect, "", User.Channel);
    CloseConnection(*Older, "replaced by a newer login", true);
  }
  // Looked up only now: LeaveRoom may have erased the room, so a reference taken earlier could
  // dangle.
  TChatRoom& Room = RoomFor(User.Channel);

  // The order is channel config, then the member list (which already includes this user), then the
  // join broadcast to the others.
  SendTo(Conn, mtChannelConfig,
         ChannelConfig(Room.Number, "Welcome to room " + NumberText(Room.Number) + ", " +
                                        User.DisplayName + "."),
         Room.Number);
  Conn.LoggedIn = true;
  Conn.Room = &Room;
  Room.Members.push_back(&Conn);

  std::string List;
  if (Room.HasBot) List = BotLoginData;
  for (const TServerConnection* Member : Room.Members) {
    if (!List.empty()) List += ';';
    List += Member->LoginData;
  }
  SendTo(Conn, mtClientList, List, Room.Number);
  Broadcast(Room, mtClientJoined, Conn.LoginData, &Conn);
  // Set after the join broadcast, which excluded this member and already used its id.
  Conn.SeqBase = Room.NextId - 1;
  ++Stats.LoggedIn;
  Log->info("#{} logged in as {} ({}) in room {}", Conn.Number, User.Name, User.DisplayName,
            Room.Number);

  // Sent to every member, the newcomer included, as that newcomer's sequence 1.
  if (Room.HasBot)
    Broadcast(Room, mtChatLine, Options.BotName + ",Welcome to the room, " + User.DisplayName + "!",
              nullptr);
}

// A line passes if the oldest of the last FloodLines send times is at least FloodSeconds old. With
// 5/10, a sixth line within 10 s of the first is dropped. Dropped lines do not update the ring,
// and the notice is sent once per run of drops.
bool TChatServer::FloodAllows(TServerConnection& Conn) {
  if (Options.FloodLines <= 0) return true;
  const int64_t Now =
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch())
          .count();
  // Empty slots start at INT64_MIN/2, so Now - Oldest cannot overflow and always allows the line.
  if (Conn.FloodTimes.empty()) Conn.FloodTimes.assign(Options.FloodLines, INT64_MIN / 2);
  int64_t& Oldest = Conn.FloodTimes[Conn.FloodNext];
  // Widened to int64 before multiplying so large second counts cannot overflow.
  if (Now - Oldest < int64_t{Options.FloodSeconds} * 1000) {
    ++Stats.FloodDropped;
    if (!Conn.FloodNoticed) {
      Conn.FloodNoticed = true;
      Log->info("#{} {} is flooding; lines dropped", Conn.Number, Conn.User.Name);
      SendTo(Conn, mtServerNotice,
             "You are sending too fast: more than " + NumberText(Options.FloodLines) +
                 " lines in " + NumberText(Options.FloodSeconds) +
                 " seconds. Your line was dropped.",
             Conn.User.Channel);
    }
    return false;
  }
  Oldest = Now;
  Conn.FloodNext = (Conn.FloodNext + 1) % Conn.FloodTimes.size();
  Conn.FloodNoticed = false;
  return true;
}

void TChatServer::HandleChat(TServerConnection& Conn, uint8_t Type, const std::string& Data) {
  const size_t Comma = Data.find(',');
  if (Comma == std::string::npos) return BadFrame(Conn, "chat line without a name field");
  if (!FloodAllows(Conn)) return;
  // The name field is replaced: a line always carries its sender's own display name.
  std::string Body;
  Body.reserve(Conn.User.DisplayName.size() + Data.size() - Comma);
  Body += Conn.User.DisplayName;
  // Appends from the comma on. For example, "x,hello" sent by display name Ann becomes
  // "Ann,hello".
  Body.append(Data, Comma);
  Broadcast(*Conn.Room, Type, Body, nullptr);
}

// Data is "first,recipient,rest" and the first field is ignored. The recipient is matched by Name
// within the sender's room, and the last match wins. For example, "x,bob,hi" from Ann (name ann)
// reaches bob as "Ann,ann,hi", with an acknowledgment requested.
void TChatServer::HandlePrivate(TServerConnection& Conn, const std::string& Data) {
  const size_t First = Data.find(',');
  const size_t Second = First == std::string::npos ? First : Data.find(',', First + 1);
  if (Second == std::string::npos) return BadFrame(Conn, "private message without recipient");
  if (!FloodAllows(Conn)) return;
  const std::string Recipient = Data.substr(First + 1, Second - First - 1);
  TServerConnection* Target = nullptr;
  for (TServerConnection* Member : Conn.Room->Members)
    if (Member->User.Name == Recipient) Target = Member;
  if (!Target) {
    SendTo(Conn, mtServerNotice, Recipient + " is not in this room.", Conn.User.Channel);
    return;
  }
  std::string Body = Conn.User.DisplayName + "," + Conn.User.Name;
  Body.append(Data, Second);
  SendTo(*Target, mtPrivateMessage, Body, Target->User.Channel, true);
}

void TChatServer::HandleStatus(TServerConnection& Conn, uint8_t Type) {
  Conn.User.Away = Type == mtAway;
  // LoginData is refreshed so client lists sent later show the new away state.
  Conn.LoginData = Conn.User.ToLoginDataString();
  Broadcast(*Conn.Room, Type, Conn.User.Name + (Type == mtAway ? ",1" : ",0"), nullptr);
}

// Data is a sequence number in the requester's numbering. Ids from max(SeqBase+1, oldest kept,
// SeqBase+First) up to NextId-1 are resent. For example, with SeqBase 10, NextId 130 and First 5,
// the oldest kept id is 30, so ids 30..129 go out as sequences 20..119. A First of 0 or less
// resends everything kept since login.
void TChatServer::HandleResend(TServerConnection& Conn, const std::string& Data) {
  int32_t First = 0;
  if (!TryStrToInt(Data, First)) return BadFrame(Conn, "resend request without a number");
  const TChatRoom& Room = *Conn.Room;
  const uint64_t OldestKept = Room.NextId > KeptMessages ? Room.NextId - KeptMessages : 1;
  uint64_t Id = std::max<uint64_t>(Conn.SeqBase + 1, OldestKept);
  if (First > 0) Id = std::max<uint64_t>(Id, Conn.SeqBase + static_cast<uint64_t>(First));
  for (; Id < Room.NextId; ++Id) {
    const TKeptMessage& Kept = Room.Kept[Id % KeptMessages];
    AppendSequenced(Conn, Room.Number, static_cast<int32_t>(Id - Conn.SeqBase), Kept.Type,
                    Kept.Data);
  }
  // AppendSequenced does not mark the connection, so it is marked once here.
  MarkDirty(Conn);
}

// --- Writing
// -------------------------------------------------------------------------------------------

void TChatServer::SendTo(TServerConnection& Conn, uint8_t Type, std::string_view Data,
                         int32_t Channel, bool AckRequested) {
  if (Conn.IsClosed || Conn.Overflowed) return;
  TextScratch.assign("CH");
  AppendNumber(TextScratch, Channel);
  TextScratch += ',';
  if (AckRequested) {
    TextScratch += 't';
    AppendNumber(TextScratch, ++Conn.AckSeq);
  }
  TextScratch += ',';
  AppendNumber(TextScratch, Type);
  TextScratch += ',';
  TextScratch += Data;
  VOQEncryptAppend(Conn.Out, TextScratch, Conn.Key);
  Conn.Out.push_back('\0');
  if (Conn.Queued() > Options.MaxQueuedBytes) {
    Conn.Overflowed = true;
    PendingClose.push_back(&Conn);
  }
  MarkDirty(Conn);
}

// Appends the frame as given, with no encipherment and no header.
void TChatServer::SendRaw(TServerConnection& Conn, std::string_view Frame) {
  if (Conn.IsClosed || Conn.Overflowed) return;
  Conn.Out += Frame;
  Conn.Out.push_back('\0');
  MarkDirty(Conn);
}

// Same layout as SendTo, but carrying a member sequence number. It neither checks the queue limit
// nor marks the connection; the caller does both.
void TChatServer::AppendSequenced(TServerConnection& Conn, int32_t Room, int32_t Seq, uint8_t Type,
                                  std::string_view Data) {
  TextScratch.assign("CH");
  AppendNumber(TextScratch, Room);
  TextScratch += ',';
  AppendNumber(TextScratch, Seq);
  TextScratch += ',';
  AppendNumber(TextScratch, Type);
  TextScratch += ',';
  TextScratch += Data;
  VOQEncryptAppend(Conn.Out, TextScratch, Conn.Key);
  Conn.Out.push_back('\0');
}

// The relay path: each member's text form differs only in its sequence number, so the text is built
// once in TextScratch and only the number is rewritten per member before it is enciphered straight
// into that member's output buffer.
void TChatServer::Broadcast(TChatRoom& Room, uint8_t Type, std::string_view Data,
                            const TServerConnection* Exclude) {
  // The id is used and the message kept even when no member receives it. For example, id 105
  // overwrites the slot of id 5.
  const uint64_t Id = Room.NextId++;
  TKeptMessage& Kept = Room.Kept[Id % KeptMessages];
  Kept.Type = Type;
  Kept.Data.assign(Data);

  std::string& Text = TextScratch;
  Text.assign("CH");
  AppendNumber(Text, Room.Number);
  Text += ',';
  const size_t NumberAt = Text.size();
  std::string Tail = ",";  // ",<type>,<data>"; small types stay in the string's own storage
  AppendNumber(Tail, Type);
  Tail += ',';

  uint64_t Delivered = 0;
  for (TServerConnection* Member : Room.Members) {
    if (Member == Exclude || Member->Overflowed) continue;
    Text.resize(NumberAt);
    // Id - SeqBase turns the room id into this member's own sequence number.
    AppendNumber(Text, static_cast<int64_t>(Id - Member->SeqBase));
    Text += Tail;
    Text += Data;
    VOQEncryptAppend(Member->Out, Text, Member->Key);
    Member->Out.push_back('\0');
    ++Delivered;
    if (Member->Queued() > Options.MaxQueuedBytes) {
      Member->Overflowed = true;
      PendingClose.push_back(Member);
    }
    // MarkDirty done inline, with a single ScheduleFlush after the loop instead of one per member.
    if (!Member->InDirty) {
      Member->InDirty = true;
      Dirty.push_back(Member);
    }
  }
  // Relaxed is enough for a counter nothing else orders against.
  Stats.Deliveries.fetch_add(Delivered, std::memory_order_relaxed);
  ScheduleFlush();
}

void TChatServer::MarkDirty(TServerConnection& Conn) {
  if (!Conn.InDirty) {
    Conn.InDirty = true;
    Dirty.push_back(&Conn);
  }
  ScheduleFlush();
}

// Output is written once per turn of the event loop: every read that was ready in the same turn has
// queued its deliveries before the first write, so each connection gets one write for all of them.
void TChatServer::ScheduleFlush() {
  // At most one flush post is pending at any time.
  if (FlushScheduled || Stopped) return;
  FlushScheduled = true;
  asio::post(Io, [this] {
    FlushScheduled = false;
    FlushAll();
  });
}

// Overflowed connections are closed first. The Dirty loop uses an index because Flush can close a
// connection, and its leave broadcast can push more entries onto Dirty mid-loop. Those closes can
// also refill PendingClose, hence the outer loop. Reap comes last, so every connection named in
// these lists is still alive while they are walked.
void TChatServer::FlushAll() {
  if (Stopped) return;
  do {
    while (!PendingClose.empty()) {
      std::vector<TServerConnection*> Victims;
      Victims.swap(PendingClose);
      for (TServerConnection* Conn : Victims) {
        if (Conn->IsClosed) continue;
        ++Stats.DroppedSlow;
        CloseConnection(*Conn, "output queue over the limit (client not reading)");
      }
    }
    for (size_t I = 0; I < Dirty.size(); ++I) {
      TServerConnection* Conn = Dirty[I];
      Conn->InDirty = false;
      Flush(*Conn);
    }
    Dirty.clear();
  } while (!PendingClose.empty());
  Reap();
}

// Writes until the socket would block. If everything went out, the buffer is reset, and a draining
// connection shuts its send side. Otherwise, a wait_write is armed, and its handler flushes again
// and then calls ScheduleFlush for any output produced by closes.
void TChatServer::Flush(TServerConnection& Conn) {
  if (Conn.IsClosed || Conn.WriteArmed) return;
  while (Conn.OutPos < Conn.Out.size()) {
    error_code Error;
    const size_t Written =
        Conn.Socket.write_some(asio::buffer(Conn.Out.data() + Conn.OutPos, Conn.Queued()), Error);
    if (WouldBlock(Error)) break;
    if (Error) return CloseConnection(Conn, "write failed: " + Error.message());
    Conn.OutPos += Written;
  }
  if (Conn.OutPos == Conn.Out.size()) {
    Conn.Out.clear();
    Conn.OutPos = 0;
    if (Conn.Out.capacity() > KeepCapacity) {
      std::string().swap(Conn.Out);
      MemoryFreed = true;
    }
    if (Conn.Draining) {
      error_code Ignored;
      Conn.Socket.shutdown(tcp::socket::shutdown_send, Ignored);
    }
    return;
  }
  // Compacts once at least half is written. For example, with 1000 bytes and OutPos 600, the 600
  // sent bytes are erased.
  if (Conn.OutPos >= Conn.Out.size() / 2) {
    Conn.Out.erase(0, Conn.OutPos);
    Conn.OutPos = 0;
  }
  Conn.WriteArmed = true;
  Conn.Socket.async_wait(tcp::socket::wait_write,
                         [this, Self = Conn.shared_from_this()](const error_code& Error) {
                           Self->WriteArmed = false;
                           if (Error || Self->IsClosed) return;
                           Flush(*Self);
                           ScheduleFlush();
                         });
}

// --- Rooms and departures
// ------------------------------------------------------------------------------

TChatRoom& TChatServer::RoomFor(int32_t Number) {
  // A room is created on first login with its number and is erased by LeaveRoom when it empties.
  auto& Slot = Rooms[Number];
  if (!Slot) {
    Slot = std::make_unique<TChatRoom>();
    Slot->Number = Number;
    Slot->HasBot = Number == 1 && !Options.BotName.empty();
  }
  return *Slot;
}

// A connection with Room set is always in that room's Members, so find succeeds. An emptied room
// is erased with its kept messages, and the pointer is not used after that.
void TChatServer::LeaveRoom(TServerConnection& Conn) {
  TChatRoom* Room = Conn.Room;
  if (!Room) return;
  Conn.Room = nullptr;
  auto& Members = Room->Members;
  Members.erase(std::find(Members.begin(), Members.end(), &Conn));
  ++Stats.Departed;
  MemoryFreed = true;
  if (Members.empty()) {
    Rooms.erase(Room->Number);
    return;
  }
  Broadcast(*Room, mtClientLeft, Conn.User.Name, nullptr);
}

// A graceful close leaves the room, flags Draining, and flushes; the socket stays open until eof,
// error or the linger deadline. A hard close closes the socket and moves ownership to Closed until
// Reap. A repeat call does nothing, but a hard close still ends a draining connection.
void TChatServer::CloseConnection(TServerConnection& Conn, std::string_view Reason, bool Graceful) {
  if (Conn.IsClosed || (Graceful && Conn.Draining)) return;
  const bool WasIn = Conn.Room != nullptr;
  LeaveRoom(Conn);
  if (Graceful) {
    Log->info("#{} {}: ending the connection ({})", Conn.Number, WasIn ? Conn.User.Name : "-",
              Reason);
    Conn.Draining = true;
    Conn.LingerDeadline = TClock::now() + Options.LingerTime;
    Flush(Conn);
    return;
  }
  Log->info("#{} {}{}: {}", Conn.Number, WasIn ? Conn.User.Name : "-", WasIn ? " left" : "",
            Reason);
  Conn.IsClosed = true;
  error_code Ignored;
  Conn.Socket.close(Ignored);
  // Reached once per connection, because of the IsClosed guard.
  --Stats.Connections;
  auto Found = Connections.find(Conn.Number);
  if (Found != Connections.end()) {
    Closed.push_back(std::move(Found->second));
    Connections.erase(Found);
  }
  ScheduleFlush();
}

// Frees closed connections that have no pending handler. Those with pending handlers are freed
// when the handlers finish.
void TChatServer::Reap() {
  Closed.clear();
}

// Returns only connections in a room, so logged-in users not yet draining. The same name may match
// in several rooms.
std::vector<TServerConnection*> TChatServer::FindByName(std::string_view Name) {
  std::vector<TServerConnection*> Found;
  for (auto& [Number, Conn] : Connections)
    if (Conn->Room && Conn->User.Name == Name) Found.push_back(Conn.get());
  return Found;
}

// --- Silence, lingering closes, idle buffers
// -----------------------------------------------------------

void TChatServer::ArmSweep() {
  using namespace std::chrono;
  // For example, IdleTimeout 60 s and LingerTime 2 s give 1 s. LingerTime 10 ms gives 5 ms, which
  // is raised to the 20 ms floor.
  auto Interval = std::min({milliseconds(1000), Options.IdleTimeout / 4, Options.LingerTime / 2});
  SweepTimer.expires_after(std::max(Interval, milliseconds(20)));
  SweepTimer.async_wait([this](const error_code& Error) {
    if (Error || Stopped) return;
    Sweep();
    ArmSweep();
  });
}

// Collects first and closes afterwards, because CloseConnection erases from Connections.
void TChatServer::Sweep() {
  const auto Now = TClock::now();
  std::vector<TServerConnection*> Silent, Lingered;
  for (auto& [Number, Conn] : Connections) {
    if (Conn->Draining) {
      if (Now > Conn->LingerDeadline) Lingered.push_back(Conn.get());
    } else if (Now - Conn->LastActivity > Options.IdleTimeout) {
      Silent.push_back(Conn.get());
    }
    // Idle buffers over 4096 bytes of capacity are released, even those below KeepCapacity.
    if (Conn->Out.empty() && !Conn->WriteArmed && Conn->Out.capacity() > 4096) {
      std::string().swap(Conn->Out);
      MemoryFreed = true;
    }
  }
  for (TServerConnection* Conn : Silent) {
    ++Stats.DroppedIdle;
    CloseConnection(*Conn, "silent for too long");
  }
  for (TServerConnection* Conn : Lingered) CloseConnection(*Conn, "peer did not close in time");
  // Sends the leave broadcasts produced by these closes, and reaps the closed connections.
  FlushAll();
#ifdef __GLIBC__
  // Hands pages freed by departures and bursts back to the system, so the footprint follows the
  // load.
  if (MemoryFreed) malloc_trim(0);
#endif
  MemoryFreed = false;
}

// --- Operator commands
// ---------------------------------------------------------------------------------

std::string TChatServer::ExecuteCommand(std::string_view Line) {
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) Line.remove_suffix(1);
  while (!Line.empty() && Line.front() == ' ') Line.remove_prefix(1);
  if (Line.empty()) return {};
  const size_t Blank = Line.find(' ');
  const std::string Verb = UpperCase(Line.substr(0, Blank));
  std::string_view Rest =
      Blank == std::string_view::npos ? std::string_view() : Line.substr(Blank + 1);
  while (!Rest.empty() && Rest.front() == ' ') Rest.remove_prefix(1);

  if (Verb == "NOTICE" || Verb == "WHO") {
    // For example, "notice 5 hello there" gives room 5 and the text "hello there".
    const size_t RoomEnd = Rest.find(' ');
    int32_t Number = 0;
    if (!TryStrToInt(Rest.substr(0, RoomEnd), Number))
      return Verb == "WHO" ? "usage: who ROOM\n" : "usage: notice ROOM TEXT\n";
    auto Found = Rooms.find(Number);
    if (Verb == "WHO") {
      if (Found == Rooms.end()) return "room " + NumberText(Number) + ": no users\n";
      const TChatRoom& Room = *Found->second;
      std::string Out = "room " + NumberText(Number) + ": " +
                        NumberText(Room.Members.size() + (Room.HasBot ? 1 : 0)) + " users\n";
      if (Room.HasBot) Out += "  " + Options.BotName + " (bot)\n";
      for (const TServerConnection* Member : Room.Members) {
        Out += "  " + Member->User.Name + " (" + Member->User.DisplayName + ") " + Member->Key +
               " #" + NumberText(Member->Number) + (Member->User.Away ? " away" : "") + "\n";
      }
      return Out;
    }
    if (RoomEnd == std::string_view::npos) return "usage: notice ROOM TEXT\n";
    const std::string Text(Rest.substr(RoomEnd + 1));
    if (Found == Rooms.end()) return "room " + NumberText(Number) + ": no users\n";
    for (TServerConnection* Member : Found->second->Members)
      SendTo(*Member, mtServerNotice, Text, Number);
    // Written now, so the frames are on their way before the reply returns.
    FlushAll();
    return "notice sent to " + NumberText(Found->second->Members.size()) + " users\n";
  }

  // Describes one per-user command: the frame type to send, and whether the connection is then
  // closed.
  struct TOrder {
    const char* Verb;
    uint8_t Type;  // 0: the plain reset frame
    bool Close;
  };
  static constexpr TOrder Orders[] = {{"RESET", 0, false},
                                      {"RECONNECT", mtReconnect, false},
                                      {"DISCONNECT", mtDisconnect, true},
                                      {"SHUTDOWN", mtShutdown, false}};
  for (const TOrder& Order : Orders) {
    if (Verb != Order.Verb) continue;
    if (Rest.empty()) return "usage: " + std::string(Order.Verb) + " NAME\n";
    // Searches all rooms, so every login of that name receives the order.
    const auto Targets = FindByName(Rest);
    if (Targets.empty()) return "no user " + std::string(Rest) + "\n";
    for (TServerConnection* Conn : Targets) {
      Log->info("#{} {}: operator {}", Conn->Number, Conn->User.Name, Order.Verb);
      if (Order.Type == 0)
        SendRaw(*Conn, "RESET");
      else
        SendTo(*Conn, Order.Type, "", Conn->User.Channel);
      // The close is graceful, so the disconnect frame is still written before the socket shuts.
      if (Order.Close) CloseConnection(*Conn, "disconnected by the operator", true);
    }
    FlushAll();
    return std::string(Order.Verb) + " sent to " + NumberText(Targets.size()) +
           " connection(s) of " + std::string(Rest) + "\n";
  }
  return "unknown command; commands: notice ROOM TEXT, reset NAME, reconnect NAME, disconnect "
         "NAME, "
         "shutdown NAME, who ROOM\n";
}

}  // namespace murmo
