// The project's own connection manager against the chat server, over the posix platform and
// loopback TCP on 127.0.0.56: what the client relies on from the server, end to end.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestKit.h"
#include "connection/VOQClient.h"
#include "platform/posix/PosixPlatform.h"
#include "testkit/LoopUntil.h"
#include "users/VOQLocalUser.h"
#include "users/VoqClientList.h"

namespace murmo::test {
namespace {

using testkit::LoopUntil;

constexpr const char* Address = "127.0.0.56";

// One control's connection: the connection manager, its local user and what its events reported.
struct TControlSide {
  TControlSide(IPlatform& Platform, const std::string& Name, const std::string& DisplayName)
      : Client(Platform) {
    User.Name = Name;
    User.DisplayName = DisplayName;
    User.ClientType = ctC;
    User.Channel = 5;
    User.ServerHost = Address;
    User.ServerPort = ChatPort;
    Client.LocalUser = &User;
    Client.OnLoggedIn = [this](TVOQClientForm&) { ++LoggedIn; };
    Client.OnDisconnected = [this](TVOQClientForm&) { ++Disconnected; };
    Client.OnMessage = [this](TVOQClientForm&, const TVOQMessage& Msg) { Messages.push_back(Msg); };
  }
  void Say(const std::string& Text) {
    TVOQMessage Line(mtChatLine, -1);
    Line.Data = User.DisplayName + "," + Text;
    Client.SendMsg(Line);
  }
  bool Got(uint8_t Type, const std::string& Data) const {
    for (const TVOQMessage& Msg : Messages)
      if (Msg.MessageType == Type && Msg.Data == Data) return true;
    return false;
  }

  TVOQLocalUser User;
  TVOQClientForm Client;
  int LoggedIn = 0;
  int Disconnected = 0;
  std::vector<TVOQMessage> Messages;
};

TEST(ClientFormAgainstServer, JoinChatWhisperResetAndLeave) {
  TServerThread Server(Address);
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io);
  TControlSide Ann(Platform, "ann7", "Ann"), Bob(Platform, "bob", "Bob");

  Ann.Client.ScheduleConnect(Address, ChatPort, 10);
  ASSERT_TRUE(LoopUntil(Io, [&] { return Ann.LoggedIn == 1; }));
  EXPECT_EQ(Ann.User.IPAddress.rfind("127.", 0), 0u) << "the welcome reported the address";
  ASSERT_TRUE(LoopUntil(Io, [&] { return !Ann.Messages.empty(); }));
  EXPECT_EQ(Ann.Messages[0].MessageType, mtChannelConfig)
      << "the welcome notice passed the channel filter";

  Bob.Client.ScheduleConnect(Address, ChatPort, 10);
  ASSERT_TRUE(
      LoopUntil(Io, [&] { return Bob.LoggedIn == 1 && Ann.Client.ClientList->Count() == 2; }));
  EXPECT_EQ(Bob.Client.ClientList->Count(), 2);
  ASSERT_NE(Ann.Client.ClientList->FindByName("bob"), nullptr);

  Ann.Say("hello, Bob");
  ASSERT_TRUE(LoopUntil(Io, [&] {
    return Ann.Got(mtChatLine, "Ann,hello, Bob") && Bob.Got(mtChatLine, "Ann,hello, Bob");
  }));

  // The private message asks for an acknowledgement, which the connection manager sends by itself.
  Bob.Client.SendPrivateMessage("ann7", "just between us");
  ASSERT_TRUE(LoopUntil(Io, [&] { return Ann.Got(mtPrivateMessage, "Bob,bob,just between us"); }));

  // A reset order: the client drops the connection and logs in again on a new one.
  EXPECT_NE(Server.Command("reset ann7"), "");
  ASSERT_TRUE(LoopUntil(Io, [&] { return Ann.Disconnected == 1 && Ann.LoggedIn == 2; }));
  ASSERT_TRUE(LoopUntil(Io, [&] { return Bob.Client.ClientList->FindByName("ann7") != nullptr; }));
  Ann.Say("back again");
  ASSERT_TRUE(LoopUntil(Io, [&] { return Bob.Got(mtChatLine, "Ann,back again"); }));

  Bob.Client.Disconnect();
  ASSERT_TRUE(LoopUntil(Io, [&] { return Ann.Client.ClientList->FindByName("bob") == nullptr; }));
  EXPECT_EQ(Bob.Disconnected, 1);
  Ann.Client.Disconnect();
}

}  // namespace
}  // namespace murmo::test
