// The connection manager end to end over the posix platform and real loopback TCP, against a small
// in-test chat server. Each test binds its own 127.0.0.N:10255 (N = 30..38) and waits for events
// with bounded loops.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/VOQClient.h"
#include "integration/ProtocolPeer.h"
#include "platform/posix/PosixPlatform.h"
#include "testkit/LoopUntil.h"
#include "users/VOQComputerID.h"
#include "users/VOQLocalUser.h"
#include "users/VoqClientList.h"

namespace murmo {
namespace {

using testkit::LoopUntil;
using testkit::LoopUntilIdle;
using testkit::TProtocolPeer;

constexpr int32_t LocalChannel = 7;

class ClientFormLoopbackTest : public ::testing::Test {
 protected:
  ClientFormLoopbackTest() {
    User.Name = "alice";
    User.DisplayName = "Alice";
    User.ClientType = ctC;
    User.Channel = LocalChannel;
    User.ServerPort = 10255;
    Client.LocalUser = &User;
    Client.OnLoggedIn = [this](TVOQClientForm&) { ++LoggedInCount; };
    Client.OnDisconnected = [this](TVOQClientForm&) { ++DisconnectedCount; };
    Client.OnMessage = [this](TVOQClientForm&, const TVOQMessage& Msg) { Messages.push_back(Msg); };
  }

  // Connects to Address as the control does and waits for the accepted login.
  void LogIn(const std::string& Address, TProtocolPeer& Peer) {
    User.ServerHost = Address;
    Client.ScheduleConnect(Address, 10255, 10);
    ASSERT_TRUE(LoopUntil(Io, [&] { return LoggedInCount == 1; }));
    ASSERT_EQ(Peer.Accepted(), 1);
  }

  // Sends a chat line as the control does.
  void Say(const std::string& Text) {
    TVOQMessage Line(mtChatLine, 0);
    Line.Data = User.DisplayName + "," + Text;
    Client.SendMsg(Line);
  }

  // Waits until the newest connection has received Count frames from the client.
  bool PeerReceived(TProtocolPeer& Peer, size_t Count) {
    return LoopUntil(Io, [&] { return Peer.Conn().Received.size() >= Count; });
  }

  boost::asio::io_context Io;  // first member: destroyed last
  TPosixPlatform Platform{Io};
  TVOQLocalUser User;
  TVOQClientForm Client{Platform};
  int LoggedInCount = 0;
  int DisconnectedCount = 0;
  std::vector<TVOQMessage> Messages;
};

TEST_F(ClientFormLoopbackTest, HandshakeSwitchesToTheReportedKeyAndLogsIn) {
  TProtocolPeer Peer(Io, "127.0.0.30");
  LogIn("127.0.0.30", Peer);
  TProtocolPeer::TConn& C = Peer.Conn();

  // Nothing was sent on connect; the login was the first frame, enciphered with the reported
  // address.
  ASSERT_EQ(C.Received.size(), 1u);
  EXPECT_TRUE(C.Undecipherable.empty());
  const TVOQMessage& Login = C.Received[0];
  EXPECT_EQ(Login.MessageType, mtLogin);
  EXPECT_EQ(Login.SequenceType, stUnsequenced);
  EXPECT_EQ(Login.Channel, LocalChannel);
  TVOQCLientItem Sent;
  Sent.SetFromLoginDataString(Login.Data);
  EXPECT_EQ(Sent.Name, "alice");
  EXPECT_EQ(Sent.DisplayName, "Alice");
  EXPECT_EQ(Sent.SystemInfo, BuildSystemText(Platform.OSVersion(), Platform.ComputerIdentity()));

  EXPECT_EQ(User.IPAddress, C.ReportedAddress);
  EXPECT_EQ(User.ConnectionNumber, C.Number);
  EXPECT_TRUE(Client.LoggedIn);
  ASSERT_EQ(Client.ClientList->Count(), 2);
  EXPECT_NE(Client.ClientList->FindByName("alice"), nullptr);
  EXPECT_NE(Client.ClientList->FindByName("bob"), nullptr);
  EXPECT_EQ(DisconnectedCount, 0);
}

TEST_F(ClientFormLoopbackTest, ChatLinesTravelBothWaysAndAProbeIsAcknowledged) {
  TProtocolPeer Peer(Io, "127.0.0.31");
  LogIn("127.0.0.31", Peer);
  TProtocolPeer::TConn& C = Peer.Conn();

  Say("hello there");
  ASSERT_TRUE(PeerReceived(Peer, 2));
  EXPECT_EQ(C.Received[1].MessageType, mtChatLine);
  EXPECT_EQ(C.Received[1].SequenceType, stSequenced);
  EXPECT_EQ(C.Received[1].SequenceNumber, 1);
  EXPECT_EQ(C.Received[1].Channel, LocalChannel);
  EXPECT_EQ(C.Received[1].Data, "Alice,hello there");

  Peer.Send(mtChatLine, "Bob,hi alice");
  Peer.Send(mtChatLine, "Carol,another room", LocalChannel + 1);  // dropped
  Peer.Send(mtChatLine, "Server,to every room", TProtocolPeer::BroadcastChannel);
  TVOQMessage Probe(mtProbe, LocalChannel);
  Probe.SequenceType = stAckRequested;
  Probe.SequenceNumber = 77;
  Peer.Send(Probe);
  ASSERT_TRUE(PeerReceived(Peer, 3));
  ASSERT_TRUE(LoopUntil(Io, [&] { return Messages.size() >= 2; }));

  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].Data, "Bob,hi alice");
  EXPECT_EQ(Messages[1].Data, "Server,to every room");
  EXPECT_EQ(C.Received[2].MessageType, mtAcknowledge);
  EXPECT_EQ(C.Received[2].Data, "77");
  EXPECT_TRUE(C.Undecipherable.empty());
}

TEST_F(ClientFormLoopbackTest, AResendRequestWritesTheKeptMessagesAgainUnchanged) {
  TProtocolPeer Peer(Io, "127.0.0.32");
  LogIn("127.0.0.32", Peer);
  TProtocolPeer::TConn& C = Peer.Conn();
  for (const char* Text : {"one", "two", "three"}) Say(Text);
  ASSERT_TRUE(PeerReceived(Peer, 4));

  struct TCase {
    const char* Request;
    std::vector<int32_t> Resent;
  };
  // Each row's marker line is kept too (numbers 4 and 5).
  const TCase Cases[] = {
      {"2", {2, 3}},
      {"-2000000000", {1, 2, 3, 4}},  // far below the oldest kept: starts at the oldest
      {"99", {}},                     // beyond the next number: nothing
  };
  // The frame the client first wrote with sequence number N.
  auto Original = [&C](int32_t N) -> const TVOQMessage& {
    for (const TVOQMessage& Msg : C.Received)
      if (Msg.MessageType == mtChatLine && Msg.SequenceNumber == N) return Msg;
    throw std::runtime_error("never sent");
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Request);
    const size_t Before = C.Received.size();
    Peer.Send(mtResendRequest, Case.Request);
    // Once the chat line sent behind the request has been handled, so has the request; the line
    // the client then says marks the end of whatever the request wrote.
    const size_t Handled = Messages.size();
    Peer.Send(mtChatLine, "Bob,after the request");
    ASSERT_TRUE(LoopUntil(Io, [&] { return Messages.size() > Handled; }));
    Say("marker");
    ASSERT_TRUE(PeerReceived(Peer, Before + Case.Resent.size() + 1));
    ASSERT_EQ(C.Received.size(), Before + Case.Resent.size() + 1);
    for (size_t I = 0; I < Case.Resent.size(); ++I) {
      const TVOQMessage& Copy = C.Received[Before + I];
      EXPECT_EQ(Copy.SequenceNumber, Case.Resent[I]);
      EXPECT_EQ(Copy.ToString(), Original(Case.Resent[I]).ToString());
    }
    EXPECT_EQ(C.Received.back().Data, "Alice,marker");
  }
}

TEST_F(ClientFormLoopbackTest, AServerCloseEndsTheConnectionWithoutReconnecting) {
  TProtocolPeer Peer(Io, "127.0.0.33");
  LogIn("127.0.0.33", Peer);
  Peer.CloseConn();
  ASSERT_TRUE(LoopUntil(Io, [&] { return DisconnectedCount == 1; }));
  EXPECT_FALSE(Client.LoggedIn);
  EXPECT_FALSE(Client.ClientSocket->Connected());
  EXPECT_EQ(Client.ClientList->Count(), 2);  // the last list stays until a new one replaces it
  Say("nobody hears this");                  // dropped before login, raises nothing

  // No timer is left running and nothing reconnects: the loop runs out of work.
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Peer.Accepted(), 1);
  EXPECT_EQ(DisconnectedCount, 1);
  EXPECT_EQ(LoggedInCount, 1);
}

TEST_F(ClientFormLoopbackTest, ResetAndReconnectOrdersConnectAgainWithAFreshHandshake) {
  struct TCase {
    const char* Name;
    const char* Address;
    bool RawReset;
  };
  const TCase Cases[] = {
      {"RESET frame", "127.0.0.34", true},
      {"reconnect message", "127.0.0.35", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProtocolPeer Peer(Io, Case.Address);
    LoggedInCount = DisconnectedCount = 0;
    LogIn(Case.Address, Peer);
    Say("before");
    ASSERT_TRUE(PeerReceived(Peer, 2));

    if (Case.RawReset) {
      Peer.SendRaw(std::string("RESET\0", 6));
    } else {
      Peer.Send(mtReconnect, "");
    }
    ASSERT_TRUE(LoopUntil(Io, [&] { return LoggedInCount == 2; }));
    EXPECT_EQ(DisconnectedCount, 1);
    ASSERT_EQ(Peer.Accepted(), 2);
    ASSERT_TRUE(LoopUntil(Io, [&] { return Peer.Conn(0).Ended; }));

    // The second connection began with the placeholder key again and numbering restarted.
    TProtocolPeer::TConn& Second = Peer.Conn(1);
    ASSERT_FALSE(Second.Received.empty());
    EXPECT_EQ(Second.Received[0].MessageType, mtLogin);
    Say("after");
    ASSERT_TRUE(PeerReceived(Peer, 2));
    EXPECT_EQ(Second.Received[1].Data, "Alice,after");
    EXPECT_EQ(Second.Received[1].SequenceNumber, 1);
    EXPECT_TRUE(Second.Undecipherable.empty());

    Client.Disconnect();
    EXPECT_EQ(DisconnectedCount, 2);
    Peer.Stop();
    EXPECT_TRUE(LoopUntilIdle(Io));
  }
}

TEST_F(ClientFormLoopbackTest, AShutdownOrderClosesSilentlyUntilTheNextDisconnect) {
  TProtocolPeer Peer(Io, "127.0.0.36");
  LogIn("127.0.0.36", Peer);
  Peer.Send(mtShutdown, "");
  ASSERT_TRUE(LoopUntil(Io, [&] { return Peer.Conn().Ended; }));
  EXPECT_EQ(DisconnectedCount, 0);
  EXPECT_TRUE(Client.LoggedIn);

  Client.Disconnect();
  EXPECT_EQ(DisconnectedCount, 1);
  EXPECT_FALSE(Client.LoggedIn);
  Peer.Stop();
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(DisconnectedCount, 1);
  EXPECT_EQ(Peer.Accepted(), 1);
}

TEST_F(ClientFormLoopbackTest, AFailedLookUpReportsADisconnect) {
  User.ServerHost = "a..invalid";
  Client.ScheduleConnect("a..invalid", 10255, 10);
  ASSERT_TRUE(LoopUntil(Io, [&] { return DisconnectedCount > 0; }));
  EXPECT_EQ(DisconnectedCount, 1);
  EXPECT_EQ(LoggedInCount, 0);
  EXPECT_TRUE(LoopUntilIdle(Io));  // no retry
  EXPECT_EQ(DisconnectedCount, 1);
}

}  // namespace
}  // namespace murmo
