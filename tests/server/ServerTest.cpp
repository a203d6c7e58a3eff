// The chat server over loopback, in-process: handshake, rooms, relay, private messages, status,
// resend, departures, operator commands and the limits on bad input. Each test has its own
// 127.0.0.N.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerTestKit.h"
#include "protocol/VOQStringUtilities.h"
#include "protocol/voqencryption.h"
#include "users/VOQClientItem.h"

namespace murmo::test {
namespace {

// The "broadcast room" case of MalformedLoginsCloseTheConnection writes this same value literally
// as the room field of its login data.
constexpr int32_t Broadcast = 99999999;

// Each ';'-separated piece of a client list is one user's login data string; parsing it into a
// client item and keeping only Name gives the login names in the order the server listed them.
std::vector<std::string> NamesInList(const TVOQMessage& List) {
  std::vector<std::string> Names;
  for (const std::string& Piece : Split(List.Data, ';')) {
    TVOQCLientItem Item;
    Item.SetFromLoginDataString(Piece);
    Names.push_back(Item.Name);
  }
  return Names;
}

// The default limit drops chat lines past 20 in 5 seconds, so tests where one client sends more
// than that in a burst (105 lines for resend, up to 1000 for the slow reader) start the server
// with FloodLines at 0.
TServerOptions NoFlood() {
  TServerOptions Options;
  Options.FloodLines = 0;
  return Options;
}

TEST(ChatServer, WelcomeCarriesPeerAddressAndConnectionNumberOnTheBroadcastChannel) {
  TServerThread Server("127.0.0.40");
  TTestClient First, Second;
  First.Connect("127.0.0.40");
  Second.Connect("127.0.0.40");
  // The welcome is enciphered with the placeholder key (the client kit deciphers it with that key).
  const auto Fields = Split(First.WelcomeData, ',');
  // The welcome data is "address,connection number"; Pump has already made the address part the
  // client's key, which is why Key and Fields[0] match.
  ASSERT_EQ(Fields.size(), 2u);
  EXPECT_EQ(Fields[0].rfind("127.", 0), 0u) << First.WelcomeData;
  EXPECT_EQ(First.Key, Fields[0]);
  const auto SecondFields = Split(Second.WelcomeData, ',');
  // Second connected right after First, so its connection number is exactly one higher, e.g. 7
  // then 8.
  EXPECT_EQ(std::stoi(SecondFields[1]), std::stoi(Fields[1]) + 1);
}

TEST(ChatServer, LoginGetsNoticeThenListAndOthersAreToldOfTheJoin) {
  TServerThread Server("127.0.0.41");
  TTestClient Ann, Bob;
  Ann.Connect("127.0.0.41");
  Ann.Room = 5;
  Ann.SendLogin(TTestClient::LoginData("ann7", "Ann", 5));
  const TVOQMessage Config = Ann.WaitFor(mtChannelConfig);
  EXPECT_EQ(Config.Channel, 5);
  const auto Elements = Split(Config.Data, '^');
  // The configuration's elements are '^'-separated and 13 to 15 of them are accepted; element 1 is
  // "label:text", with the greeting after the first ':'.
  ASSERT_GE(Elements.size(), 13u);
  ASSERT_LE(Elements.size(), 15u);
  EXPECT_EQ(Elements[1].substr(Elements[1].find(':') + 1), "Welcome to room 5, Ann.");
  const TVOQMessage List = Ann.WaitFor(mtClientList);
  EXPECT_EQ(List.Channel, 5);
  // Ann is alone, so the list holds only her login name, not her display name.
  EXPECT_EQ(NamesInList(List), std::vector<std::string>{"ann7"});
  // Config comes before the list.
  EXPECT_TRUE(Ann.Pending().empty());

  Bob.Join("127.0.0.41", "bob", "Bob", 5);
  const TVOQMessage Joined = Ann.WaitFor(mtClientJoined);
  EXPECT_EQ(Joined.SequenceType, stSequenced);
  // Bob's join is the first sequenced message on Ann's connection, so it is numbered 1.
  EXPECT_EQ(Joined.SequenceNumber, 1);
  TVOQCLientItem Item;
  Item.SetFromLoginDataString(Joined.Data);
  EXPECT_EQ(Item.Name, "bob");
  EXPECT_EQ(Item.IPAddress, Bob.Key) << "the address is the one the server sees";
  // Sync waits for the answer to its own ping, so whatever the server sent Bob before that answer
  // is already in Received; an empty Pending then shows no join notice came.
  Bob.Sync();
  EXPECT_TRUE(Bob.Pending(mtClientJoined).empty()) << "a newcomer is not told of its own join";
}

TEST(ChatServer, TwoClientsChatWhisperGoAwayAndBackLeaveAndReturn) {
  TServerThread Server("127.0.0.42");
  TTestClient Ann, Bob;
  Ann.Join("127.0.0.42", "ann7", "Ann", 5);
  Bob.Join("127.0.0.42", "bob", "Bob", 5);
  Ann.WaitFor(mtClientJoined);

  // Chat lines and actions reach both, the sender included, under the sender's own display name.
  Ann.Send(mtChatLine, "Mallory,hello, all");
  int32_t LineNumber[2];
  for (int I = 0; TTestClient * Client : {&Ann, &Bob}) {
    const TVOQMessage Line = Client->WaitFor(mtChatLine);
    // The sent data named "Mallory"; the server rewrites the first field to the sender's own
    // display name.
    EXPECT_EQ(Line.Data, "Ann,hello, all");
    EXPECT_EQ(Line.Channel, 5);
    EXPECT_EQ(Line.SequenceType, stSequenced);
    LineNumber[I++] = Line.SequenceNumber;
  }
  // Ann's 1 was Bob's join notice, so the line is her 2; Bob was not told of his own join, so it
  // is his 1.
  EXPECT_EQ(LineNumber[0], 2) << "after Bob's join";
  EXPECT_EQ(LineNumber[1], 1) << "numbering is per connection";
  Bob.Send(mtAction, "Bob,waves");
  for (int I = 0; TTestClient * Client : {&Ann, &Bob}) {
    const TVOQMessage Action = Client->WaitFor(mtAction);
    EXPECT_EQ(Action.Data, "Bob,waves");
    // The action takes the next number on each connection: Ann 3, Bob 2.
    EXPECT_EQ(Action.SequenceNumber, LineNumber[I++] + 1);
  }

  // A private message goes to the named user only, asks for an acknowledgement, and names its
  // sender.
  Ann.Send(mtSendPrivate, "Whoever,bob,psst, there");
  const TVOQMessage Private = Bob.WaitFor(mtPrivateMessage);
  // The sender's first field ("Whoever") is dropped and replaced by its display and login names,
  // "Ann,ann7", ahead of the text.
  EXPECT_EQ(Private.Data, "Ann,ann7,psst, there");
  EXPECT_EQ(Private.SequenceType, stAckRequested);
  EXPECT_EQ(Private.Channel, 5);
  // The acknowledgement carries the received sequence number as its data.
  Bob.Send(mtAcknowledge, std::to_string(Private.SequenceNumber));
  Ann.Sync();
  // The sender gets no copy of its own private message.
  EXPECT_TRUE(Ann.Pending(mtPrivateMessage).empty());
  Ann.Send(mtSendPrivate, "Ann,zed,anyone?");
  // A recipient not in the sender's room produces a notice back to the sender instead.
  EXPECT_EQ(Ann.WaitFor(mtServerNotice).Data, "zed is not in this room.");

  // Away and back are relayed under the sender's name and change what the room lists.
  Bob.Send(mtAway, "ann7,1");
  // Bob wrote "ann7,1", but the relay carries his own login name, "bob,1", to both clients.
  for (TTestClient* Client : {&Ann, &Bob}) EXPECT_EQ(Client->WaitFor(mtAway).Data, "bob,1");
  EXPECT_NE(Server.Command("who 5").find("bob (Bob)"), std::string::npos);
  EXPECT_NE(Server.Command("who 5").find(" away"), std::string::npos);
  Bob.Send(mtBack, "bob,0");
  for (TTestClient* Client : {&Ann, &Bob}) EXPECT_EQ(Client->WaitFor(mtBack).Data, "bob,0");
  // After mtBack the listing no longer contains " away".
  EXPECT_EQ(Server.Command("who 5").find(" away"), std::string::npos);

  // Leaving tells the rest; coming back is a new join with a fresh list.
  Bob.Close();
  // Closing the socket is enough for the server to tell the room the login name that left.
  EXPECT_EQ(Ann.WaitFor(mtClientLeft).Data, "bob");
  Bob.Join("127.0.0.42", "bob", "Bob", 5);
  TVOQCLientItem Back;
  Back.SetFromLoginDataString(Ann.WaitFor(mtClientJoined).Data);
  EXPECT_EQ(Back.Name, "bob");
  // Numbering is per connection and starts again at 1.
  Bob.Send(mtChatLine, "Bob,again");
  // The reconnected Bob's first line is number 1 on both ends: Connect reset NextSeq, and the
  // server numbers the new connection from 1.
  EXPECT_EQ(Bob.WaitFor(mtChatLine).SequenceNumber, 1);
  EXPECT_EQ(Ann.WaitFor(mtChatLine).Data, "Bob,again");
}

TEST(ChatServer, ThreeClientsEachLineReachesEveryoneInTheRoomAndNoOtherRoom) {
  TServerThread Server("127.0.0.43");
  TTestClient Ann, Bob, Cid, Elsewhere;
  Ann.Join("127.0.0.43", "ann7", "Ann", 5);
  Bob.Join("127.0.0.43", "bob", "Bob", 5);
  Elsewhere.Join("127.0.0.43", "eve", "Eve", 6);
  Cid.Connect("127.0.0.43");
  Cid.Room = 5;
  Cid.SendLogin(TTestClient::LoginData("cid", "Cid", 5));
  // The test does not fix the list's order, so the names are sorted before comparing.
  std::vector<std::string> Names = NamesInList(Cid.WaitFor(mtClientList));
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"ann7", "bob", "cid"}));

  Ann.Send(mtChatLine, "Ann,one");
  Bob.Send(mtChatLine, "Bob,two");
  Cid.Send(mtChatLine, "Cid,three");
  for (TTestClient* Client : {&Ann, &Bob, &Cid}) {
    std::vector<std::string> Lines;
    // Three senders race, so each client collects three lines in any order and sorts them.
    for (int I = 0; I < 3; ++I) Lines.push_back(Client->WaitFor(mtChatLine).Data);
    std::sort(Lines.begin(), Lines.end());
    EXPECT_EQ(Lines, (std::vector<std::string>{"Ann,one", "Bob,two", "Cid,three"}));
  }
  Elsewhere.Sync();
  // Eve sits in room 6, so after her Sync neither room 5's lines nor Cid's join have reached her.
  EXPECT_TRUE(Elsewhere.Pending(mtChatLine).empty());
  EXPECT_TRUE(Elsewhere.Pending(mtClientJoined).empty());

  Cid.Close();
  EXPECT_EQ(Ann.WaitFor(mtClientLeft).Data, "cid");
  EXPECT_EQ(Bob.WaitFor(mtClientLeft).Data, "cid");
}

TEST(ChatServer, ASecondLoginWithTheSameNameEndsTheOlderConnection) {
  TServerThread Server("127.0.0.44");
  TTestClient Old, New, Bob, OtherRoom;
  Old.Join("127.0.0.44", "ann7", "Ann", 5);
  Bob.Join("127.0.0.44", "bob", "Bob", 5);
  OtherRoom.Join("127.0.0.44", "ann7", "Ann", 6);  // same name in another room is another user
  New.Join("127.0.0.44", "ann7", "Ann", 5);

  // The older connection gets a disconnect order on its room's channel and is then closed by the
  // server.
  EXPECT_EQ(Old.WaitFor(mtDisconnect).Channel, 5);
  EXPECT_TRUE(Old.WaitClosed());
  // The room sees the old one leave and the new one join, so its list holds one ann7.
  const TVOQMessage Left = Bob.WaitFor(mtClientLeft);
  const TVOQMessage Joined = Bob.WaitFor(mtClientJoined);
  EXPECT_EQ(Left.Data, "ann7");
  // Sequence numbers on Bob's connection give the order: leave first, then join.
  EXPECT_LT(Left.SequenceNumber, Joined.SequenceNumber)
      << "the old one leaves before the new one joins";
  OtherRoom.Sync();
  // OtherRoom still being open shows the name is matched within a room only.
  EXPECT_FALSE(OtherRoom.IsClosed());
  const std::string Who = Server.Command("who 5");
  // First and last occurrence coincide, so the listing holds ann7 at most once.
  EXPECT_EQ(Who.find("ann7"), Who.rfind("ann7")) << Who;
  New.Send(mtChatLine, "Ann,still here");
  EXPECT_EQ(Bob.WaitFor(mtChatLine).Data, "Ann,still here");

  // Alone in its room: the room goes with the old login and the new one starts it again.
  TTestClient Alone, Again;
  Alone.Join("127.0.0.44", "solo", "Solo", 7);
  Again.Join("127.0.0.44", "solo", "Solo", 7);
  // Solo was alone in room 7, so replacing it leaves the room to the new login, which gets 1 for
  // its own first line and is the only user listed.
  EXPECT_TRUE(Alone.WaitClosed());
  Again.Send(mtChatLine, "Solo,echo");
  EXPECT_EQ(Again.WaitFor(mtChatLine).SequenceNumber, 1);
  EXPECT_EQ(Server.Command("who 7").rfind("room 7: 1 users\n  solo (Solo)", 0), 0u);
}

TEST(ChatServer, ResendRequestRepeatsKeptMessagesFromTheGivenNumber) {
  TServerThread Server("127.0.0.45", NoFlood());
  TTestClient Ann, Bob;
  Ann.Join("127.0.0.45", "ann7", "Ann", 5);
  Bob.Join("127.0.0.45", "bob", "Bob", 5);
  for (int I = 1; I <= 5; ++I) Bob.Send(mtChatLine, "Bob,line " + std::to_string(I));
  for (int I = 1; I <= 5; ++I) Ann.WaitFor(mtChatLine);
  // Ann's numbers: 1 is Bob's join, 2..6 are the lines.
  Ann.Send(mtResendRequest, "4");
  for (int Number = 4; Number <= 6; ++Number) {
    const TVOQMessage Again = Ann.WaitFor(mtChatLine);
    EXPECT_EQ(Again.SequenceNumber, Number);
    EXPECT_EQ(Again.Data, "Bob,line " + std::to_string(Number - 1));
    EXPECT_EQ(Again.Channel, 5);
  }
  Ann.Sync();
  EXPECT_TRUE(Ann.Pending(mtChatLine).empty());
  Ann.Send(mtResendRequest, "7");  // the next number: nothing to repeat
  Ann.Sync();
  EXPECT_TRUE(Ann.Pending(mtChatLine).empty());

  // Only the last 100 are kept: a request for 1 repeats 7..106.
  for (int I = 6; I <= 105; ++I) Bob.Send(mtChatLine, "Bob,line " + std::to_string(I));
  for (int I = 6; I <= 105; ++I) Ann.WaitFor(mtChatLine);
  Ann.Send(mtResendRequest, "1");
  Ann.Sync();
  const auto Repeated = Ann.Pending(mtChatLine);
  ASSERT_EQ(Repeated.size(), 100u);
  EXPECT_EQ(Repeated.front().SequenceNumber, 7);
  EXPECT_EQ(Repeated.front().Data, "Bob,line 6");
  EXPECT_EQ(Repeated.back().SequenceNumber, 106);
}

TEST(ChatServer, OperatorCommandsReachTheNamedUser) {
  TServerThread Server("127.0.0.46");
  TTestClient Ann, Bob, Eve;
  Ann.Join("127.0.0.46", "ann7", "Ann", 5);
  Bob.Join("127.0.0.46", "bob", "Bob", 5);
  Eve.Join("127.0.0.46", "eve", "Eve", 6);

  // Only room 5's two users count; Eve in room 6 is not reached.
  EXPECT_EQ(Server.Command("notice 5 Server restarts at noon, sorry"), "notice sent to 2 users\n");
  for (TTestClient* Client : {&Ann, &Bob}) {
    const TVOQMessage Notice = Client->WaitFor(mtServerNotice);
    EXPECT_EQ(Notice.Data, "Server restarts at noon, sorry");
    EXPECT_EQ(Notice.Channel, 5);
  }
  Eve.Sync();
  EXPECT_TRUE(Eve.Pending(mtServerNotice).empty());

  const std::string Who = Server.Command("who 5");
  EXPECT_EQ(Who.rfind("room 5: 2 users\n", 0), 0u) << Who;
  // Each who entry reads "name (display name) address", where the address is the one the server
  // saw, which is also the client's key.
  EXPECT_NE(Who.find("ann7 (Ann) " + Ann.Key), std::string::npos) << Who;
  EXPECT_EQ(Server.Command("who 7"), "room 7: no users\n");
  EXPECT_EQ(Server.Command("reset nobody"), "no user nobody\n");
  // An unknown command still gets some reply text.
  EXPECT_NE(Server.Command("frobnicate"), "");

  EXPECT_EQ(Server.Command("reset ann7"), "RESET sent to 1 connection(s) of ann7\n");
  // RESET comes as a plain, unciphered frame; Pump stores it with Data "RESET" and WaitForPlain
  // finds it as type 0.
  EXPECT_EQ(Ann.WaitForPlain(), "RESET");

  const struct {
    const char* Command;
    uint8_t Type;
  } Orders[] = {{"reconnect eve", mtReconnect}, {"shutdown eve", mtShutdown}};
  // Each order arrives as its own message type on the target's room channel, 6 for Eve.
  for (const auto& Order : Orders) {
    Server.Command(Order.Command);
    const TVOQMessage Got = Eve.WaitFor(Order.Type);
    EXPECT_EQ(Got.MessageType, Order.Type) << Order.Command;
    EXPECT_EQ(Got.Channel, 6) << Order.Command;
  }

  Server.Command("disconnect bob");
  EXPECT_EQ(Bob.WaitFor(mtDisconnect).Channel, 5);
  EXPECT_TRUE(Bob.WaitClosed()) << "the server ends the connection itself";
  EXPECT_EQ(Ann.WaitFor(mtClientLeft).Data, "bob");
}

TEST(ChatServer, TheBotSitsInRoomOneAndGreetsEachJoiner) {
  TServerOptions Options;
  Options.BotName = "Greeter";
  TServerThread Server("127.0.0.47", Options);
  TTestClient Ann, Other, Impostor;
  Ann.Connect("127.0.0.47");
  Ann.Room = 1;
  Ann.SendLogin(TTestClient::LoginData("ann7", "Ann", 1));
  std::vector<std::string> Names = NamesInList(Ann.WaitFor(mtClientList));
  // With a bot name set, room 1's list puts the bot ahead of the first real user.
  EXPECT_EQ(Names, (std::vector<std::string>{"Greeter", "ann7"}));
  const TVOQMessage Greeting = Ann.WaitFor(mtChatLine);
  EXPECT_EQ(Greeting.Data, "Greeter,Welcome to the room, Ann!");
  // The greeting is the first sequenced message on Ann's connection.
  EXPECT_EQ(Greeting.SequenceNumber, 1);

  Other.Join("127.0.0.47", "bob", "Bob", 2);
  Other.Sync();
  EXPECT_TRUE(Other.Pending(mtChatLine).empty()) << "the bot lives in room 1 only";

  Impostor.Connect("127.0.0.47");
  Impostor.Room = 1;
  Impostor.SendLogin(TTestClient::LoginData("Greeter", "Greeter", 1));
  // Logging in under the bot's name closes the connection.
  EXPECT_TRUE(Impostor.WaitClosed());
}

// --- Bad input and limits
// ------------------------------------------------------------------------------

TEST(ChatServerLimits, MalformedLoginsCloseTheConnection) {
  TServerThread Server("127.0.0.48");
  const std::string Good = TTestClient::LoginData("ann7", "Ann", 5);
  // "fourteen fields" cuts the last comma-separated field off a valid 15-field login; each other
  // case alters one field of a 15-field login. Every case must close the connection before any
  // client list arrives.
  const struct {
    const char* Why;
    std::string Data;
  } Cases[] = {
      {"fourteen fields", Good.substr(0, Good.rfind(','))},
      {"bad client type letter", "ann7,Ann,Q,,,D,,-100,,x,-1,0,,,5"},
      {"semicolon in a field", "ann7,An;n,C,,,D,,-100,,x,-1,0,,,5"},
      {"no room", "ann7,Ann,C,,,D,,-100,,x,-1,0,,,x"},
      {"broadcast room", "ann7,Ann,C,,,D,,-100,,x,-1,0,,,99999999"},
  };
  for (const auto& Case : Cases) {
    TTestClient Client;
    Client.Connect("127.0.0.48");
    Client.Room = 5;
    Client.SendLogin(Case.Data);
    EXPECT_TRUE(Client.WaitClosed()) << Case.Why;
    EXPECT_TRUE(Client.Pending(mtClientList).empty()) << Case.Why;
  }
  // None of the cases counts as a logged-in user.
  EXPECT_EQ(Server.Counters().LoggedIn, 0u);
}

TEST(ChatServerLimits, BadFramesAreDroppedAndCountedAndTooManyClose) {
  TServerThread Server("127.0.0.49");
  TTestClient Ann, Bob;
  Ann.Join("127.0.0.49", "ann7", "Ann", 5);
  Bob.Join("127.0.0.49", "bob", "Bob", 5);
  // The counter is read first, so only this test's seven frames are measured.
  const auto Before = Server.Counters().BadFrames.load();
  const std::string Big = "Ann," + std::string(64 * 1024, 'x');
  const struct {
    const char* Why;
    std::string Frame;  // written as it is, terminator included
  } Cases[] = {
      {"not hex", std::string("hello there") + '\0'},
      {"odd length", std::string("ABCDEFA") + '\0'},
      {"wrong channel", VOQEncrypt("CH6,1,34,Ann,hi", Ann.Key) + '\0'},
      {"a type clients may not send", VOQEncrypt("CH5,,12,", Ann.Key) + '\0'},
      {"login twice",
       VOQEncrypt("CH5,,1," + TTestClient::LoginData("ann7", "Ann", 5), Ann.Key) + '\0'},
      {"over 64 KiB", VOQEncrypt("CH5,1,34," + Big, Ann.Key) + '\0'},
      {"empty frame", std::string(1, '\0')},
  };
  // All seven are written back to back, and none of them closes the connection.
  for (const auto& Case : Cases) Ann.SendRaw(Case.Frame);
  Ann.Sync();
  // The Sync before this returns only after the server has handled the earlier frames, so the
  // count is complete.
  EXPECT_EQ(Server.Counters().BadFrames - Before, std::size(Cases));
  Bob.Sync();
  EXPECT_TRUE(Bob.Pending(mtChatLine).empty()) << "nothing of it was relayed";
  Ann.Send(mtChatLine, "Ann,still fine");
  EXPECT_EQ(Bob.WaitFor(mtChatLine).Data, "Ann,still fine");

  // 100 bad frames within a minute are tolerated (7 so far), the 101st closes the connection.
  for (int I = 0; I < 93; ++I) Ann.SendRaw(std::string("junk") + '\0');
  // 7 + 93 = 100 bad frames so far, still within the limit.
  Ann.Sync();
  EXPECT_FALSE(Ann.IsClosed());
  // The 101st bad frame within the minute.
  Ann.SendRaw(std::string("junk") + '\0');
  EXPECT_TRUE(Ann.WaitClosed());
  EXPECT_EQ(Bob.WaitFor(mtClientLeft).Data, "ann7");
  EXPECT_EQ(Server.Counters().ClosedForBadFrames, 1u);
}

TEST(ChatServerLimits, FloodingLinesAreDroppedWithANotice) {
  TServerThread Server("127.0.0.50");  // default limit: 20 lines in 5 seconds
  TTestClient Ann, Bob;
  Ann.Join("127.0.0.50", "ann7", "Ann", 5);
  Bob.Join("127.0.0.50", "bob", "Bob", 5);
  for (int I = 1; I <= 23; ++I) Ann.Send(mtChatLine, "Ann,line " + std::to_string(I));
  Ann.Sync();
  Bob.Sync();
  const auto Relayed = Bob.Pending(mtChatLine);
  ASSERT_EQ(Relayed.size(), 20u);
  EXPECT_EQ(Relayed.back().Data, "Ann,line 20");
  const auto Notices = Ann.Pending(mtServerNotice);
  ASSERT_EQ(Notices.size(), 1u) << "one notice per burst";
  EXPECT_NE(Notices[0].Data.find("too fast"), std::string::npos);
  EXPECT_EQ(Server.Counters().FloodDropped, 3u);
  EXPECT_FALSE(Ann.IsClosed());
}

TEST(ChatServerLimits, AClientThatDoesNotReadIsDroppedAtTheQueueLimit) {
  TServerThread Server("127.0.0.51", NoFlood());
  TTestClient Talker, Sleeper;
  Sleeper.Join("127.0.0.51", "zzz", "Zzz", 5);
  Talker.Join("127.0.0.51", "ann7", "Ann", 5);
  // The sleeper never reads: its socket buffers fill, then the server's queue passes 1 MiB.
  const std::string Line = "Ann," + std::string(30000, 'y');
  // Up to 1000 lines of about 30 KB each, stopping as soon as the sleeper is dropped.
  for (int I = 0; I < 1000 && Server.Counters().DroppedSlow == 0; ++I) {
    Talker.Send(mtChatLine, Line);
    // The talker receives its own lines too; syncing on every 20th line has Pump drain its socket,
    // so it does not become the slow reader itself.
    if (I % 20 == 19) Talker.Sync(I);
  }
  EXPECT_EQ(Server.Counters().DroppedSlow, 1u);
  EXPECT_EQ(Talker.WaitFor(mtClientLeft).Data, "zzz");
  EXPECT_FALSE(Talker.IsClosed());
}

TEST(ChatServerLimits, SilentClientsAreDroppedAndPingsAreAnswered) {
  TServerOptions Options;
  Options.IdleTimeout = std::chrono::milliseconds(400);
  TServerThread Server("127.0.0.52", Options);
  TTestClient Quiet, Pinger;
  Quiet.Join("127.0.0.52", "quiet", "Quiet", 5);
  Pinger.Join("127.0.0.52", "ping", "Ping", 5);
  // Each ping answered within the wait keeps the pinger alive; the quiet one is dropped meanwhile.
  for (int I = 0; I < 6 && !Quiet.IsClosed(); ++I) {
    // Each pass pings (activity for Pinger) and waits 150 ms for Quiet to close; six passes span
    // 900 ms, past the 400 ms limit.
    Pinger.Sync(I);
    Quiet.WaitClosed(std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(Quiet.WaitClosed());
  EXPECT_EQ(Pinger.WaitFor(mtClientLeft).Data, "quiet");
  EXPECT_FALSE(Pinger.IsClosed());
  EXPECT_EQ(Server.Counters().DroppedIdle, 1u);
  // A sequenced ping is not answered.
  Pinger.Send(mtPing, "");
  // Sync's own acknowledgement is consumed by WaitFor, so any acknowledgement left pending would
  // answer the ping sent through Send, which carries a NextSeq number.
  Pinger.Sync(77);
  EXPECT_TRUE(Pinger.Pending(mtAcknowledge).empty());
}

}  // namespace
}  // namespace murmo::test
