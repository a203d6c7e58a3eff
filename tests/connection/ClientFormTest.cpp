/*
 * Drives TVOQClientForm through a manual platform and a scripted socket, checking what it writes,
 * what it reports and how its timers and state change. Server bytes are built as messages
 * enciphered with the user's current key, each ended by a zero byte. So ServerSends depends on
 * User.IPAddress, which the welcome message replaces. ClientWrote splits and deciphers the
 * client's output the same way, returning only what was written since its last call. The fixture
 * records the form's callbacks as short texts in Events, and tests hook OnMessage or
 * OnDisconnected to act from inside the form's own handlers.
 */
#include "connection/VOQClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/VOQMessageCue.h"
#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"
#include "testkit/ManualPlatform.h"
#include "users/VOQLocalUser.h"
#include "users/VoqClientList.h"

namespace murmo {
namespace {

using namespace std::string_literals;
using testkit::TManualPlatform;
using testkit::TScriptedSocket;

// The local user's channel and the default channel of every message built here.
constexpr int32_t Room = 5;
constexpr std::string_view ReportedAddress = "10.1.2.3";
// User records in the comma-separated login form: field 0 is the name FindByName looks up, field 1
// the display name, and field 9 the address, the same place the login data carries the reported
// address.
const std::string Bob = "bob9,Bob,U,,3,D,,-100,,10.9.9.9,-1,0,,,5";
const std::string Cat = "cat4,Cat,B,,7,U,pic,-100,,10.9.9.8,-1,0,,,5";

// The sequence type comes from the TVOQMessage constructor; for a private message it is
// stAckRequested, as one test asserts.
TVOQMessage Message(uint8_t Type, std::string Data, int32_t Channel = Room) {
  TVOQMessage Msg(Type, Channel);
  Msg.Data = std::move(Data);
  return Msg;
}

// The zero byte is the terminator the form cuts frames at; enciphering with a key other than the
// form's gives a frame that deciphers to garbage, which one test relies on.
std::string Frame(const TVOQMessage& Msg, std::string_view Key) {
  return Msg.ToEncrytedString(Key) + '\0';
}

// The form on a manual platform, with the local user ann7 (shown as Ann) in room 5. Events of the
// form are recorded as short texts in Events.
class ClientFormTest : public testing::Test {
 protected:
  // Each callback checks that the form passes itself as sender and records an event before any
  // per-test hook runs, so hooks see their own event already in Events.
  ClientFormTest() {
    User.Name = "ann7";
    User.DisplayName = "Ann";
    User.Channel = Room;
    User.ClientType = ctC;
    User.ServerHost = "chat.test";
    User.ServerPort = 10255;
    Form.LocalUser = &User;
    Form.OnMessage = [this](TVOQClientForm& Sender, const TVOQMessage& Msg) {
      EXPECT_EQ(&Sender, &Form);
      Events.push_back("message " + Msg.Data);
      if (OnMessage) OnMessage(Msg);
    };
    Form.OnLoggedIn = [this](TVOQClientForm& Sender) {
      EXPECT_EQ(&Sender, &Form);
      Events.push_back("logged in");
    };
    Form.OnDisconnected = [this](TVOQClientForm& Sender) {
      EXPECT_EQ(&Sender, &Form);
      Events.push_back("disconnected");
      if (OnDisconnected) OnDisconnected();
    };
  }

  // The platform's current socket; a new connect attempt gets a new one, so a reference taken
  // earlier keeps pointing at the old socket.
  TScriptedSocket& Socket() { return Platform.Socket(); }
  bool FireTimer(ITimer& Timer) { return TManualPlatform::Fire(Timer); }
  void AdvanceTicks(uint32_t Milliseconds) { Platform.AdvanceTicks(Milliseconds); }

  // The connect delay elapses and the socket connects.
  void Connect(const std::string& Host = "chat.test", int32_t Port = 10255) {
    // 10 ms is the connect delay: the form starts the socket only when tmConnect fires, and
    // AcceptConnect then completes the scripted connection.
    Form.ScheduleConnect(Host, Port, 10);
    ASSERT_TRUE(FireTimer(*Form.tmConnect));
    Socket().AcceptConnect();
  }
  // Enciphers with the key the user holds now: the starting address before the welcome, the
  // reported address after it.
  void ServerSends(const TVOQMessage& Msg) { Socket().ServerSends(Frame(Msg, User.IPAddress)); }
  void ServerSendsBytes(std::string_view Bytes) { Socket().ServerSends(Bytes); }
  // The frames written since the last call, deciphered with the current key.
  std::vector<TVOQMessage> ClientWrote() {
    std::vector<TVOQMessage> Messages;
    for (const std::string& Piece : Split(Socket().ClientWrote(), '\0')) {
      // Deciphers with User.IPAddress as it is at call time, so output must be drained before the
      // key changes to be read correctly.
      Messages.push_back(TVOQMessage::CreateFromEncryptedString(Piece, User.IPAddress));
    }
    return Messages;
  }
  // Runs the whole handshake: a welcome with connection number 42, then the user list that sets
  // LoggedIn. The login written in between is drained and Events cleared, so each test starts from
  // an idle, logged-in form with Bob and Cat listed.
  void LogIn(const std::string& Users = Bob + ";" + Cat) {
    Connect();
    ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",42"));
    ServerSends(Message(mtClientList, Users));
    ASSERT_TRUE(Form.LoggedIn);
    ClientWrote();
    Events.clear();
  }
  TVOQMessage Chat(const std::string& Text, int32_t Channel = Room) {
    return Message(mtChatLine, "Bob," + Text, Channel);
  }
  // Returns the number SendMsg gave the message; after login the first is 1 and each send counts
  // up, as the resend tests check.
  int32_t SendChat(const std::string& Text) {
    TVOQMessage Msg(mtChatLine, 0);
    Msg.Data = "Ann," + Text;
    Form.SendMsg(Msg);
    return Msg.SequenceNumber;
  }

  // Declared before the form, which is built from it, so it is constructed first and destroyed
  // last.
  TManualPlatform Platform;
  TVOQLocalUser User;
  // The form is given a pointer to User in the constructor; User, declared earlier, outlives it.
  TVOQClientForm Form{Platform};
  std::vector<std::string> Events;
  std::function<void(const TVOQMessage&)> OnMessage;  // extra behaviour of the page, per test
  std::function<void()> OnDisconnected;
};

// --- Opening handshake and login ---

TEST_F(ClientFormTest, HandshakeSwitchesToTheReportedKeyAndLogsIn) {
  Form.ScheduleConnect("chat.test", 10255, 10);
  EXPECT_EQ(Form.tmConnect->Interval(), 10u);
  ASSERT_TRUE(FireTimer(*Form.tmConnect));
  EXPECT_FALSE(Form.tmConnect->Enabled());
  EXPECT_EQ(Socket().Host(), "chat.test");
  EXPECT_EQ(Socket().Port(), 10255);
  EXPECT_EQ(Socket().ActivateCount(), 1);
  // The ping timer starts with the connect attempt, at 30 seconds, before any login.
  EXPECT_TRUE(Form.tmping->Enabled());
  EXPECT_EQ(Form.tmping->Interval(), 30000u);
  // The starting key is set when the connect timer fires, before the socket has connected.
  EXPECT_EQ(User.IPAddress, "8.6.4.2");
  Socket().AcceptConnect();
  EXPECT_EQ(Socket().ClientWrote(), "");  // the server speaks first

  // The welcome carries the address, then the connection number, and must be enciphered with the
  // starting key, since the reported key is not yet in use.
  Socket().ServerSends(Frame(Message(mtWelcome, std::string(ReportedAddress) + ",42"), "8.6.4.2"));
  EXPECT_EQ(User.IPAddress, ReportedAddress);
  EXPECT_EQ(User.ConnectionNumber, 42);
  EXPECT_EQ(User.SystemInfo, "(2.5.1.2600)YZABCDEFGXYZA");
  // The client answers the welcome with one unsequenced login on the local channel.
  const std::vector<TVOQMessage> Login = ClientWrote();  // enciphered with the reported address
  ASSERT_EQ(Login.size(), 1u);
  EXPECT_EQ(Login[0].MessageType, mtLogin);
  EXPECT_EQ(Login[0].SequenceType, stUnsequenced);
  EXPECT_EQ(Login[0].Channel, Room);
  EXPECT_EQ(Login[0].Data, User.ToLoginDataString());
  EXPECT_EQ(Split(Login[0].Data, ',')[9], ReportedAddress);
  // Writing the login does not log in; only a user list does.
  EXPECT_FALSE(Form.LoggedIn);
  EXPECT_TRUE(Events.empty());

  ServerSends(Message(mtClientList, Bob + ";" + Cat));
  EXPECT_TRUE(Form.LoggedIn);
  EXPECT_EQ(Form.ClientList->Count(), 2);
  ServerSends(Message(mtClientList, Bob));  // every full list counts as a login
  EXPECT_EQ(Form.ClientList->Count(), 1);
  EXPECT_EQ(Events, (std::vector<std::string>{"logged in", "logged in"}));
}

TEST_F(ClientFormTest, NothingButTheLoginIsSentBeforeTheUserListArrives) {
  // Before the user list, neither SendMsg nor SendPrivateMessage writes or numbers anything,
  // before or after the welcome: the login is the only frame and NextSeq stays 1.
  Connect();
  TVOQMessage Early = Chat("too early");
  EXPECT_NO_THROW(Form.SendMsg(Early));
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",1"));
  EXPECT_NO_THROW(Form.SendMsg(Early));
  Form.SendPrivateMessage("bob9", "psst");
  std::vector<TVOQMessage> Written = ClientWrote();
  ASSERT_EQ(Written.size(), 1u);
  EXPECT_EQ(Written[0].MessageType, mtLogin);
  EXPECT_EQ(Form.SentCue->NextSeq(), 1);
}

TEST_F(ClientFormTest, PrivateMessageCarriesSenderRecipientAndText) {
  LogIn();
  // The data is sender display name, recipient name and text, comma-separated, sent as number 1 on
  // the local channel.
  Form.SendPrivateMessage("bob9", "psst");
  const std::vector<TVOQMessage> Written = ClientWrote();
  ASSERT_EQ(Written.size(), 1u);
  EXPECT_EQ(Written[0].MessageType, mtSendPrivate);
  EXPECT_EQ(Written[0].Data, "Ann,bob9,psst");
  EXPECT_EQ(Written[0].Channel, Room);
  EXPECT_EQ(Written[0].SequenceNumber, 1);
}

TEST_F(ClientFormTest, SendingAnUnknownSequenceTypeIsAnInternalFault) {
  LogIn();
  TVOQMessage Msg = Chat("x");
  Msg.SequenceType = stUnknown;
  try {
    Form.SendMsg(Msg);
    FAIL() << "no assertion failure";
  } catch (const EAssertionFailed& Failure) {
    // The expected text must match the form's assertion message exactly; nothing reaches the
    // socket.
    EXPECT_EQ(Failure.Expectation(), "Attempt to send Unknown Message Sequnecing type");
  }
  EXPECT_EQ(Socket().ClientWrote(), "");
}

// --- Frames ---

TEST_F(ClientFormTest, FramesAreCutAtEveryTerminatorWhateverTheReads) {
  LogIn();
  const std::string One = Frame(Chat("one"), ReportedAddress);
  const std::string Two = Frame(Chat("two"), ReportedAddress);
  struct TCase {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<size_t> MessagesAfterEachRead;
  };
  // Each case lists the reads as the socket delivers them and how many messages are reported after
  // each. The last count also picks how many of One and Two must appear, in order. A frame cut
  // after 9 bytes yields nothing until its rest arrives. Two adjacent terminators give an empty
  // frame that reports nothing.
  const TCase Cases[] = {
      {"two frames in one read", {One + Two}, {2}},
      {"a frame split across reads", {One.substr(0, 9), One.substr(9) + Two}, {0, 2}},
      {"terminator alone in the second read", {One.substr(0, One.size() - 1), "\0"s}, {0, 1}},
      {"adjacent terminators give an empty frame", {One + "\0"s + Two}, {2}},
      {"an empty read", {"", One}, {0, 1}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Events.clear();
    for (size_t Read = 0; Read < Case.Reads.size(); ++Read) {
      // An empty read feeds the socket nothing, so that case checks no message appears before data
      // does.
      if (!Case.Reads[Read].empty()) ServerSendsBytes(Case.Reads[Read]);
      EXPECT_EQ(Events.size(), Case.MessagesAfterEachRead[Read]) << "after read " << Read;
    }
    const std::vector<std::string> InOrder{"message Bob,one", "message Bob,two"};
    EXPECT_EQ(Events, std::vector<std::string>(
                          InOrder.begin(), InOrder.begin() + Case.MessagesAfterEachRead.back()));
    // Every case ends on a terminator, so no bytes may stay buffered.
    EXPECT_TRUE(Form.FrameBuffer.empty());
  }
}

TEST_F(ClientFormTest, ReadsOfOneByteDeliverEveryFrameOnce) {
  LogIn();
  // One byte per read, so each terminator arrives in a read of its own.
  Socket().MaxReadChunk = 1;
  ServerSendsBytes(Frame(Chat("one"), ReportedAddress) + Frame(Chat("two"), ReportedAddress));
  EXPECT_EQ(Events, (std::vector<std::string>{"message Bob,one", "message Bob,two"}));
}

TEST_F(ClientFormTest, OnlyTheLocalAndTheBroadcastChannelArePassedOn) {
  LogIn();
  struct TCase {
    int32_t LocalChannel;
    int32_t MessageChannel;
    bool Delivered;
  };
  // Channel 99999999 is passed on whatever the local channel; any other channel, 0 included, must
  // equal the local one.
  const TCase Cases[] = {
      {5, 5, true}, {5, 99999999, true}, {77, 99999999, true}, {5, 6, false}, {5, 0, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.LocalChannel << " <- " << Case.MessageChannel);
    Events.clear();
    // The form is expected to read the channel from the local user at each frame, so the change
    // takes effect at once.
    User.Channel = Case.LocalChannel;
    ServerSends(Chat("hi", Case.MessageChannel));
    EXPECT_EQ(Events.size(), Case.Delivered ? 1u : 0u);
  }
}

TEST_F(ClientFormTest, UndecipherableAndUnusableFramesAreDroppedSilently) {
  // Bad text, a frame of unknown type and a frame enciphered with the old key each give no
  // message, no reply and no disconnect.
  LogIn();
  TVOQMessage Unknown = Chat("unknown");
  Unknown.SequenceType = stUnknown;  // written as "INVALID MESSAGE", parses to type 0
  ServerSendsBytes("reset\0"s);      // lower case: not the reset frame, and not hex either
  ServerSendsBytes("ZZZZ\0"s);
  ServerSends(Unknown);
  ServerSendsBytes(Frame(Chat("old key"), "8.6.4.2"));  // deciphers to garbage
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(Socket().Connected());
  EXPECT_TRUE(Form.LoggedIn);
  EXPECT_EQ(Socket().ClientWrote(), "");
}

TEST_F(ClientFormTest, OnlyMessagesThatAreNotConnectionLevelReachThePage) {
  // Probe and user-joined messages are handled inside the form and not reported; the server notice
  // and the channel config reach OnMessage in order.
  LogIn();
  ServerSends(Message(mtProbe, ""));
  ServerSends(Message(mtClientJoined, "dan1,Dan,U,,,D,,-100,,1.1.1.1,-1,0,,,5"));
  ServerSends(Message(mtServerNotice, "maintenance"));
  ServerSends(Message(mtChannelConfig, "cfg"));
  EXPECT_EQ(Events, (std::vector<std::string>{"message maintenance", "message cfg"}));
}

TEST_F(ClientFormTest, UserMessagesUpdateTheClientList) {
  LogIn();
  // The list object stays the same across updates, so this reference sees every change.
  TVOQclientList& List = *Form.ClientList;
  ServerSends(Message(mtClientJoined, "dan1,Dan,U,,,D,,-100,,1.1.1.1,-1,0,,,5"));
  ASSERT_NE(List.FindByName("dan1"), nullptr);
  // Avatar data is name, a field, then the avatar; rank finds the user by display name, while away
  // and back use the name.
  ServerSends(Message(mtAvatar, "bob9,B,face"));
  EXPECT_EQ(List.FindByName("bob9")->Avatar, "face");
  ServerSends(Message(mtRank, "Bob,12"));
  EXPECT_EQ(List.FindByName("bob9")->Rank, "12");
  ServerSends(Message(mtAway, "bob9,1"));
  EXPECT_TRUE(List.FindByName("bob9")->Away);
  ServerSends(Message(mtBack, "bob9,0"));
  EXPECT_FALSE(List.FindByName("bob9")->Away);
  ServerSends(Message(mtClientLeft, "cat4"));  // another user leaves: only the list changes
  EXPECT_EQ(List.FindByName("cat4"), nullptr);
  // Bob, Cat and Dan, less Cat, leave 2.
  EXPECT_EQ(List.Count(), 2);
  EXPECT_TRUE(Socket().Connected());
  EXPECT_TRUE(Events.empty());
}

// --- Acknowledgements and resends ---

TEST_F(ClientFormTest, AcknowledgementIsWrittenBeforeTheMessageIsActedOn) {
  LogIn();
  std::vector<TVOQMessage> WrittenBeforeHandling;
  // The hook runs while the form handles the message, so what ClientWrote returns here was written
  // before OnMessage ran.
  OnMessage = [&](const TVOQMessage&) { WrittenBeforeHandling = ClientWrote(); };
  TVOQMessage Private = Message(mtPrivateMessage, "Bob,hello");
  ASSERT_EQ(Private.SequenceType, stAckRequested);
  Private.SequenceNumber = 9;
  ServerSends(Private);
  ASSERT_EQ(WrittenBeforeHandling.size(), 1u);
  EXPECT_EQ(WrittenBeforeHandling[0].MessageType, mtAcknowledge);
  // The acknowledgement carries the decimal number of the message it answers and is unsequenced,
  // so it uses no number of its own.
  EXPECT_EQ(WrittenBeforeHandling[0].Data, "9");
  EXPECT_EQ(WrittenBeforeHandling[0].SequenceType, stUnsequenced);
  EXPECT_EQ(Events, std::vector<std::string>{"message Bob,hello"});

  // A probe is not reported but still gets an acknowledgement carrying its number, 3.
  TVOQMessage Probe = Message(mtProbe, "");
  Probe.SequenceNumber = 3;
  ServerSends(Probe);
  const std::vector<TVOQMessage> Acks = ClientWrote();
  ASSERT_EQ(Acks.size(), 1u);
  EXPECT_EQ(Acks[0].Data, "3");
}

TEST_F(ClientFormTest, AcknowledgementsDueBeforeLoginAreDropped) {
  // After the welcome but before the user list, a due acknowledgement is not written at all, yet
  // the message is still reported.
  Connect();
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",1"));
  ClientWrote();
  TVOQMessage Private = Message(mtPrivateMessage, "Bob,early");
  Private.SequenceNumber = 4;
  ServerSends(Private);
  EXPECT_TRUE(ClientWrote().empty());
  EXPECT_EQ(Events, std::vector<std::string>{"message Bob,early"});
}

TEST_F(ClientFormTest, ResendRequestRewritesOnlyKeptMessagesUnchanged) {
  LogIn();
  // Numbers 1 to 7 are kept in the sent cue for resending.
  for (int I = 1; I <= 7; ++I) EXPECT_EQ(SendChat("line" + std::to_string(I)), I);
  ClientWrote();
  struct TCase {
    const char* Request;
    int32_t First, Last;  // numbers written again, in order; First > Last: none
  };
  // The request names the first number to resend; with 1 to 7 kept, the form resends from there to
  // 7. 8 and above give nothing, 0 and negative numbers start at the oldest kept, 1, and the two
  // int32 extremes fall on the nothing and the all side.
  const TCase Cases[] = {
      {"5", 5, 7}, {"1", 1, 7},           {"7", 7, 7},          {"8", 1, 0},           {"9", 1, 0},
      {"0", 1, 7}, {"-2000000000", 1, 7}, {"2147483647", 1, 0}, {"-2147483648", 1, 7},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Request);
    ServerSends(Message(mtResendRequest, Case.Request));
    const std::vector<TVOQMessage> Written = ClientWrote();
    // Last - First + 1, clamped to 0 for the nothing cases, where First is 1 and Last 0.
    ASSERT_EQ(Written.size(), static_cast<size_t>(std::max(0, Case.Last - Case.First + 1)));
    for (size_t I = 0; I < Written.size(); ++I) {
      const int32_t Number = Case.First + static_cast<int32_t>(I);
      EXPECT_EQ(Written[I].SequenceNumber, Number);
      EXPECT_EQ(Written[I].SequenceType, stSequenced);
      EXPECT_EQ(Written[I].Channel, Room);
      EXPECT_EQ(Written[I].Data, "Ann,line" + std::to_string(Number));
    }
  }
  EXPECT_EQ(Form.SentCue->NextSeq(), 8);  // resending numbers nothing anew
}

TEST_F(ClientFormTest, ResendRequestOlderThanTheKeptMessagesStartsAtTheOldest) {
  LogIn();
  // The cue keeps only the latest 100 messages: of 105, numbers 6 to 105 remain, so a request for
  // 2 starts at 6.
  for (int I = 1; I <= 105; ++I) SendChat("line" + std::to_string(I));
  ClientWrote();
  ServerSends(Message(mtResendRequest, "2"));
  const std::vector<TVOQMessage> Written = ClientWrote();
  ASSERT_EQ(Written.size(), 100u);
  EXPECT_EQ(Written.front().SequenceNumber, 6);
  EXPECT_EQ(Written.back().SequenceNumber, 105);
}

// --- Pings ---

TEST_F(ClientFormTest, PingAsksForAnAnswerOnlyAfterMoreThanAMinuteOfSilence) {
  struct TCase {
    uint32_t LastFrameTick;
    uint32_t Silence;
    bool AsksForAnswer;
  };
  // A ping is numbered and kept while the silence since the last frame is 60000 ms or less; above
  // that it asks for an acknowledgement with number 0. 0xFFFFF000 is 4096 ticks short of wrapping,
  // so both of its silences cross the wrap and must still count as 59000 and 61000.
  const TCase Cases[] = {
      {1000, 59000, false},       {1000, 60000, false},        {1000, 60001, true},
      {1000, 61000, true},        {0xFFFFF000u, 59000, false},  // the tick count wraps in between
      {0xFFFFF000u, 61000, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.LastFrameTick << " + " << Case.Silence);
    // Set before LogIn, so the user list, the last frame, arrives at this tick.
    Platform.Ticks = Case.LastFrameTick;
    LogIn();  // the user list is the last frame received
    const int32_t Next = Form.SentCue->NextSeq();
    AdvanceTicks(Case.Silence);
    ASSERT_TRUE(FireTimer(*Form.tmping));
    const std::vector<TVOQMessage> Written = ClientWrote();
    ASSERT_EQ(Written.size(), 1u);
    EXPECT_EQ(Written[0].MessageType, mtPing);
    EXPECT_EQ(Written[0].Data, "");
    if (Case.AsksForAnswer) {
      EXPECT_EQ(Written[0].SequenceType, stAckRequested);
      EXPECT_EQ(Written[0].SequenceNumber, 0);
      EXPECT_EQ(Form.SentCue->NextSeq(), Next);  // not numbered, not kept
    } else {
      EXPECT_EQ(Written[0].SequenceType, stSequenced);
      EXPECT_EQ(Written[0].SequenceNumber, Next);
      EXPECT_NE(Form.SentCue->RetrieveMsg(Next), nullptr);
    }
    // Lets the next case log in from the start on the same fixture.
    Form.Disconnect();
  }
}

TEST_F(ClientFormTest, NoPingBeforeLoginAndAnyFrameCountsAsAnAnswer) {
  Connect();
  AdvanceTicks(90000);
  // Before login, firing tmping writes nothing even after 90 seconds of silence.
  FireTimer(*Form.tmping);
  EXPECT_EQ(Socket().ClientWrote(), "");

  Form.Disconnect();
  LogIn();
  AdvanceTicks(61000);
  ServerSendsBytes("\0"s);  // even an empty frame refreshes the time of the last frame
  FireTimer(*Form.tmping);
  const std::vector<TVOQMessage> Written = ClientWrote();
  ASSERT_EQ(Written.size(), 1u);
  // The empty frame reset the silence, so the ping is numbered rather than asking for an answer.
  EXPECT_EQ(Written[0].SequenceType, stSequenced);
}

// --- Ending and restarting connections ---

TEST_F(ClientFormTest, ServerOrdersEndTheConnectionAndSomeReconnect) {
  struct TCase {
    const char* Name;
    std::string Bytes;  // from the server; the key is the reported address
    bool Reconnects;
  };
  // The plain text RESET, a reconnect order and the server saying ann7 itself left each end the
  // connection and schedule a reconnect after 10 ms; a disconnect order ends it with no reconnect.
  const TCase Cases[] = {
      {"reset frame", "RESET\0"s, true},
      {"reconnect order", Frame(Message(mtReconnect, ""), ReportedAddress), true},
      {"own departure", Frame(Message(mtClientLeft, "ann7"), ReportedAddress), true},
      {"disconnect order", Frame(Message(mtDisconnect, ""), ReportedAddress), false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    LogIn();
    // Numbers a message so the test can check the cue restarts at 1 on the new connection.
    SendChat("numbered 1");
    // Socket() will refer to the reconnect's socket, so the old one is held to check it closed.
    TScriptedSocket& Old = Socket();
    // The frame after the order, in the same read, is discarded with the rest of the buffer.
    ServerSendsBytes(Case.Bytes + Frame(Chat("after"), ReportedAddress));
    EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
    EXPECT_FALSE(Old.Connected());
    EXPECT_FALSE(Form.LoggedIn);
    EXPECT_FALSE(Form.tmping->Enabled());
    EXPECT_TRUE(Form.FrameBuffer.empty());
    EXPECT_EQ(Form.tmConnect->Enabled(), Case.Reconnects);
    if (Case.Reconnects) {
      EXPECT_EQ(Form.tmConnect->Interval(), 10u);
      ASSERT_TRUE(FireTimer(*Form.tmConnect));
      EXPECT_TRUE(Socket().Activating());
      EXPECT_EQ(Socket().Host(), "chat.test");  // the same server
      EXPECT_EQ(Socket().Port(), 10255);
      // The new attempt starts again from the starting key.
      EXPECT_EQ(User.IPAddress, "8.6.4.2");
      EXPECT_EQ(Form.SentCue->NextSeq(), 1);
      Socket().AcceptConnect();
    }
    // Ends the new connection so the next case starts clean.
    Form.Disconnect();
    Events.clear();
  }
}

TEST_F(ClientFormTest, ShutdownClosesSilentlyUntilTheControlDisconnects) {
  LogIn();
  // A shutdown order closes the socket and marks the user as shutting down, but leaves LoggedIn
  // and the ping timer on with no reconnect; the frame after it in the same read is still handled.
  ServerSendsBytes(Frame(Message(mtShutdown, ""), ReportedAddress) +
                   Frame(Chat("still handled"), ReportedAddress));
  EXPECT_FALSE(Socket().Connected());
  EXPECT_TRUE(User.ShuttingDown);
  EXPECT_TRUE(Form.LoggedIn);
  EXPECT_TRUE(Form.tmping->Enabled());
  EXPECT_FALSE(Form.tmConnect->Enabled());
  EXPECT_EQ(Events, std::vector<std::string>{"message Bob,still handled"});
  FireTimer(*Form.tmping);
  // While shutting down, the ping writes nothing.
  EXPECT_EQ(Socket().ClientWrote(), "");

  Events.clear();
  // Only Disconnect reports the end and clears LoggedIn, ShuttingDown and the ping timer; a second
  // Disconnect reports nothing more.
  Form.Disconnect();
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(Form.LoggedIn);
  EXPECT_FALSE(User.ShuttingDown);
  EXPECT_FALSE(Form.tmping->Enabled());
  Form.Disconnect();
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
}

TEST_F(ClientFormTest, PeerCloseAndSocketErrorsEndTheConnectionOnce) {
  LogIn();
  // A peer close, a receive error and a failed send each report one disconnect, and the form
  // schedules no reconnect itself.
  Socket().ServerCloses();
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(Form.LoggedIn);
  EXPECT_FALSE(Form.tmping->Enabled());
  EXPECT_FALSE(Form.tmConnect->Enabled());  // no reconnect of its own

  Events.clear();
  LogIn();
  EXPECT_EQ(Socket().RaiseError(TErrorEvent::eeReceive, 104), 0);
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(Socket().Connected());

  Events.clear();
  LogIn();
  Socket().FailSend(1);
  // The write fails after FailSend, yet SendChat must not throw.
  EXPECT_NO_THROW(SendChat("lost"));
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_EQ(Form.SentCue->NextSeq(), 2);  // kept for a resend all the same
}

TEST_F(ClientFormTest, FailedAttemptsAreQuietExceptAFailedLookUp) {
  // A failed activation and a refused connect report nothing; only a failed look-up reports a
  // disconnect, and tmConnect stays off in each.
  Socket().FailActivate = true;
  Form.ScheduleConnect("chat.test", 10255, 10);
  EXPECT_NO_THROW(FireTimer(*Form.tmConnect));
  EXPECT_TRUE(Events.empty());

  Form.ScheduleConnect("chat.test", 10255, 10);
  FireTimer(*Form.tmConnect);
  EXPECT_EQ(Socket().RaiseError(TErrorEvent::eeConnect, 111), 0);  // refused: cleared, nothing else
  EXPECT_TRUE(Events.empty());
  EXPECT_FALSE(Form.tmConnect->Enabled());

  Form.ScheduleConnect("nowhere.test", 10255, 10);
  FireTimer(*Form.tmConnect);
  Socket().FailLookup();
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_FALSE(Form.tmConnect->Enabled());
}

TEST_F(ClientFormTest, ClientListOutlivesDisconnectsUntilTheNextList) {
  // The list is replaced only when a full list arrives: it still counts 2 after a disconnect and a
  // new connect, and 1 once the list with only Cat comes.
  LogIn();
  Form.Disconnect();
  EXPECT_EQ(Form.ClientList->Count(), 2);
  Connect();
  EXPECT_EQ(Form.ClientList->Count(), 2);
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",2"));
  ServerSends(Message(mtClientList, Cat));
  EXPECT_EQ(Form.ClientList->Count(), 1);
}

TEST_F(ClientFormTest, ScheduleConnectKeepsTheSocketsHostAndPortWhenNoneIsGiven) {
  Connect("chat.test", 10255);
  Form.Disconnect();
  // An empty host and port -1 keep what the socket last used; a given host and port replace them.
  Form.ScheduleConnect("", -1, 10);
  FireTimer(*Form.tmConnect);
  EXPECT_EQ(Socket().Host(), "chat.test");
  EXPECT_EQ(Socket().Port(), 10255);
  Socket().AcceptConnect();
  Form.Disconnect();
  Form.ScheduleConnect("other.test", 10256, 10);
  FireTimer(*Form.tmConnect);
  EXPECT_EQ(Socket().Host(), "other.test");
  EXPECT_EQ(Socket().Port(), 10256);
}

TEST_F(ClientFormTest, ConnectTimerFiresOnceAndLateTicksAreIgnored) {
  LogIn();
  const int Created = Platform.SocketsCreated();
  TManualPlatform::FireStale(*Form.tmConnect);  // a tick queued before the timer was stopped
  Form.ScheduleConnect("", -1, 10);
  FireTimer(*Form.tmConnect);  // still connected: nothing more
  EXPECT_EQ(Platform.SocketsCreated(), Created);
  EXPECT_TRUE(Socket().Connected());
  EXPECT_TRUE(Form.LoggedIn);
  // tmConnect stopped when it fired, so this tick is not delivered.
  EXPECT_FALSE(FireTimer(*Form.tmConnect));
}

// --- Re-entrancy ---

TEST_F(ClientFormTest, HandlerThatDisconnectsEndsTheFramesOfThatRead) {
  // Disconnecting from the handler of the first frame drops the second, still in the same read,
  // and empties the buffer.
  LogIn();
  OnMessage = [&](const TVOQMessage& Msg) {
    if (Msg.Data == "Bob,one") Form.Disconnect();
  };
  ServerSendsBytes(Frame(Chat("one"), ReportedAddress) + Frame(Chat("two"), ReportedAddress));
  EXPECT_EQ(Events, (std::vector<std::string>{"message Bob,one", "disconnected"}));
  EXPECT_TRUE(Form.FrameBuffer.empty());
}

TEST_F(ClientFormTest, HandlerThatReconnectsGetsAFreshConnection) {
  LogIn();
  OnMessage = [&](const TVOQMessage&) {
    Form.Disconnect();
    Form.ScheduleConnect("", -1, 10);
    FireTimer(*Form.tmConnect);  // as a nested event loop inside the page's handler would
  };
  ServerSendsBytes(Frame(Chat("one"), ReportedAddress) + Frame(Chat("two"), ReportedAddress));
  // Frame two, from the old connection, is never reported.
  EXPECT_EQ(Events, (std::vector<std::string>{"message Bob,one", "disconnected"}));
  EXPECT_TRUE(Socket().Activating());
  // The fresh attempt restored the starting key, so the new handshake below deciphers.
  EXPECT_EQ(User.IPAddress, "8.6.4.2");
  Socket().AcceptConnect();
  OnMessage = nullptr;
  Events.clear();
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",3"));
  ServerSends(Message(mtClientList, Bob));
  ServerSends(Chat("three"));
  EXPECT_EQ(Events, (std::vector<std::string>{"logged in", "message Bob,three"}));
}

TEST_F(ClientFormTest, ReadArrivingInsideAHandlerKeepsTheOrderOfFrames) {
  // A frame arriving while frame one is handled is queued behind frame two rather than reported
  // between them.
  LogIn();
  OnMessage = [&](const TVOQMessage& Msg) {
    if (Msg.Data == "Bob,one") ServerSends(Chat("three"));
  };
  ServerSendsBytes(Frame(Chat("one"), ReportedAddress) + Frame(Chat("two"), ReportedAddress));
  EXPECT_EQ(Events,
            (std::vector<std::string>{"message Bob,one", "message Bob,two", "message Bob,three"}));
}

TEST_F(ClientFormTest, HandlerMaySendWhileAReadIsHandled) {
  LogIn();
  // Sending from inside OnMessage writes exactly the reply, nothing more.
  OnMessage = [&](const TVOQMessage&) { SendChat("reply"); };
  ServerSends(Chat("one"));
  const std::vector<TVOQMessage> Written = ClientWrote();
  ASSERT_EQ(Written.size(), 1u);
  EXPECT_EQ(Written[0].Data, "Ann,reply");
}

// Destroying a connected form frees its socket without calling OnDisconnected.
TEST_F(ClientFormTest, DestroyingAConnectedFormRaisesNothing) {
  auto Owned = std::make_unique<TVOQClientForm>(Platform);
  Owned->LocalUser = &User;
  int Disconnects = 0;
  Owned->OnDisconnected = [&](TVOQClientForm&) { ++Disconnects; };
  Owned->ScheduleConnect("chat.test", 10255, 10);
  FireTimer(*Owned->tmConnect);
  Socket().AcceptConnect();
  const size_t Before = Platform.LiveSockets();
  Owned.reset();
  EXPECT_EQ(Disconnects, 0);
  EXPECT_EQ(Platform.LiveSockets(), Before - 1);
}

// --- Mended faults ---

TEST_F(ClientFormTest, OverlongFrameIsSkippedUpToItsTerminator) {
  // Bytes with no terminator are kept up to MaxFrameBytes; after 17 chunks of 1 MiB the partial
  // frame is dropped, and the rest of it, up to its terminator, is skipped.
  LogIn();
  const std::string Chunk(1024 * 1024, 'A');
  for (int I = 0; I < 17; ++I) {
    ServerSendsBytes(Chunk);
    EXPECT_LE(Form.FrameBuffer.size(), TVOQClientForm::MaxFrameBytes);
  }
  EXPECT_TRUE(Form.FrameBuffer.empty());  // dropped once more than 16 MiB had come
  ServerSendsBytes(Chunk);                // still the same frame: skipped
  EXPECT_TRUE(Form.FrameBuffer.empty());
  // The terminator after BBBB ends the skipped frame; the frame after it is handled normally.
  ServerSendsBytes("BBBB\0"s + Frame(Chat("after"), ReportedAddress));
  EXPECT_EQ(Events, std::vector<std::string>{"message Bob,after"});
  EXPECT_TRUE(Socket().Connected());

  // A terminated frame longer than the bound, in one read, is dropped too.
  Events.clear();
  ServerSendsBytes(std::string(TVOQClientForm::MaxFrameBytes + 1, 'C') + "\0"s +
                   Frame(Chat("next"), ReportedAddress));
  EXPECT_EQ(Events, std::vector<std::string>{"message Bob,next"});
}

TEST_F(ClientFormTest, FrameWhoseHandlingFailsIsDroppedAndTheNextIsHandled) {
  LogIn();
  TVOQMessage NoTarget = Chat("no target");
  NoTarget.MessageType = 18;
  struct TCase {
    const char* Name;
    TVOQMessage Msg;
  };
  // Each frame fails while the form handles it; it must be dropped without throwing, leave key,
  // connection and login as they were, and let the next frame of the same read through.
  const TCase Cases[] = {
      {"welcome number not decimal", Message(mtWelcome, "10.7.7.7,abc")},
      {"welcome without number", Message(mtWelcome, "10.7.7.7")},
      {"resend number not decimal", Message(mtResendRequest, "five")},
      {"bad login data", Message(mtClientJoined, "dan1,Dan")},
      {"bad user list", Message(mtClientList, "dan1,Dan")},
      {"bad avatar", Message(mtAvatar, "x")},
      {"type without target", NoTarget},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Events.clear();
    EXPECT_NO_THROW(
        ServerSendsBytes(Frame(Case.Msg, ReportedAddress) + Frame(Chat("next"), ReportedAddress)));
    EXPECT_EQ(Events, std::vector<std::string>{"message Bob,next"});
    // A failed welcome leaves the key as it was.
    EXPECT_EQ(User.IPAddress, ReportedAddress);
    EXPECT_TRUE(Socket().Connected());
    EXPECT_TRUE(Form.LoggedIn);
  }

  Events.clear();
  OnMessage = [](const TVOQMessage& Msg) {
    // A failure raised from the page's own handler is caught too, after the message was recorded,
    // and the next frame is still handled.
    if (Msg.Data == "Bob,boom") AssertFail("page handler failed");
  };
  EXPECT_NO_THROW(ServerSendsBytes(Frame(Chat("boom"), ReportedAddress) +
                                   Frame(Chat("next"), ReportedAddress)));
  EXPECT_EQ(Events, (std::vector<std::string>{"message Bob,boom", "message Bob,next"}));
}

TEST_F(ClientFormTest, NewConnectRequestAbandonsTheAttemptUnderWay) {
  // Disconnect ends nothing while the socket is still activating, so the new ScheduleConnect
  // replaces the attempt: two sockets made, one alive, and the new one reuses slow.test.
  Form.ScheduleConnect("slow.test", 10255, 10);
  FireTimer(*Form.tmConnect);
  ASSERT_TRUE(Socket().Activating());
  Form.Disconnect();  // does not reach an attempt that has not connected
  Form.ScheduleConnect("", -1, 10);
  FireTimer(*Form.tmConnect);
  EXPECT_EQ(Platform.SocketsCreated(), 2);
  EXPECT_EQ(Platform.LiveSockets(), 1u);
  EXPECT_TRUE(Socket().Activating());
  EXPECT_EQ(Socket().Host(), "slow.test");
  EXPECT_EQ(Socket().Port(), 10255);
  Socket().AcceptConnect();
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",1"));
  // The single login after the welcome shows the new socket carries the handshake.
  EXPECT_EQ(ClientWrote().size(), 1u);
}

TEST_F(ClientFormTest, AttemptReplacedFromInsideItsOwnNotification) {
  // The failed look-up reports a disconnect whose hook starts a new attempt to backup.test while
  // the old socket is still inside its notification.
  Form.ScheduleConnect("chat.test", 10255, 10);
  FireTimer(*Form.tmConnect);
  OnDisconnected = [&] {
    Form.ScheduleConnect("backup.test", 10255, 10);
    FireTimer(*Form.tmConnect);  // a nested event loop runs the connect delay
  };
  Socket().FailLookup();  // the old socket is still raising its notification when it is replaced
  OnDisconnected = nullptr;
  EXPECT_EQ(Events, std::vector<std::string>{"disconnected"});
  EXPECT_EQ(Socket().Host(), "backup.test");
  Socket().AcceptConnect();
  ServerSends(Message(mtWelcome, std::string(ReportedAddress) + ",1"));
  EXPECT_EQ(Platform.LiveSockets(), 1u);  // the replaced socket is gone by the next notification
  // Only the login was written on the new socket.
  EXPECT_EQ(ClientWrote().size(), 1u);
}

}  // namespace
}  // namespace murmo
