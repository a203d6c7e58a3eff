// murmo-host as a child process against an in-test chat peer on its own loopback address.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ChatPeer.h"
#include "testkit/ChildProcess.h"
#include "protocol/VOQMessage.h"
#include "protocol/voqencryption.h"

namespace murmo::testing {
namespace {

using nlohmann::json;

// Each test starts murmo-host with Start on its own 127.0.0.N. It then drives the host with JSON
// lines on stdin and checks both the JSON events on stdout and the frames the peer receives.
class HostEndToEnd : public ::testing::Test {
 protected:
  // The peer is created before the child is started. Args follow the host path, for example
  // {"--charset", "utf-8"}.
  void Start(const std::string& Address, const std::vector<std::string>& Args = {}) {
    Peer = std::make_unique<TChatPeer>(Address);
    std::vector<std::string> Argv{MURMO_HOST_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Host = std::make_unique<TChildProcess>(std::move(Argv));
    ServerAddress = Address;
  }

  // Tests that never called Start have no host to check. Every line left on stdout is read until
  // it ends or a read times out, and only the last one must be OnDestroy.
  void TearDown() override {
    if (!Host) return;
    // End of stdin destroys the control, which says so, and the host exits 0.
    Host->CloseStdin();
    std::string Last;
    while (auto Line = Host->ReadLine()) Last = *Line;
    EXPECT_EQ(Last, R"({"event":"OnDestroy"})");
    EXPECT_EQ(Host->Wait(), 0);
  }

  void Command(const json& Line) { Host->WriteLine(Line.dump()); }
  // A missing line gives an empty object, so callers' value() lookups fall back to their defaults.
  // A line that is not JSON makes json::parse throw.
  json Next() {
    const auto Line = Host->ReadLine();
    if (!Line) {
      ADD_FAILURE() << "murmo-host wrote nothing in time";
      return json::object();
    }
    return json::parse(*Line);
  }
  // The next line must be an OnReceive event; its buffer.
  std::string NextReceive() {
    const json Line = Next();
    EXPECT_EQ(Line.value("event", ""), "OnReceive") << Line.dump();
    return Line.value("ReceiveBuffer", "");
  }
  std::string NextUserList() {
    const json Line = Next();
    EXPECT_EQ(Line.value("event", ""), "OnUserListHTML") << Line.dump();
    return Line.value("UserListHTML", "");
  }
  void ExpectReply(const json& Reply) { EXPECT_EQ(Next(), Reply); }

  static std::string User(const std::string& Name, const std::string& DisplayName,
                          const std::string& Away = "0") {
    return Name + "," + DisplayName + ",C,,1,D,,-100,,127.0.0.1,0," + Away + ",,0-x,5";
  }

  // From the Inputs put to "Connected.", checking the login on the wire.
  void LogIn(const std::string& List = User("ann01", "Ann")) {
    // The 5 comes back as the login channel. TD and 3 appear inside the login record, and 2 and
    // Gold come back joined as "2-Gold". The "Connecting" event arrives before the ok reply.
    Command({{"put", "Inputs"}, {"value", "Ann;ann01;" + ServerAddress + ";5;3;TD;2;Gold"}});
    EXPECT_NE(NextReceive().find("Connecting"), std::string::npos);
    ExpectReply({{"ok", "Inputs"}});
    ExpectConnectAndLogIn(List);
  }
  void ExpectConnectAndLogIn(const std::string& List) {
    ASSERT_TRUE(Peer->Accept());
    Peer->Welcome();
    const auto Frame = Peer->ReadFrame();
    ASSERT_TRUE(Frame);
    const TVOQMessage Login = TVOQMessage::CreateFromEncryptedString(*Frame, Peer->Key);
    EXPECT_EQ(Login.MessageType, mtLogin);
    EXPECT_EQ(Login.Channel, 5);
    // An rfind at position 0 is a prefix test. The record carries the client address as the peer
    // saw it.
    EXPECT_EQ(Login.Data.rfind("ann01,Ann,C,TD,3,D,,-100,," + Peer->ClientAddress() + ",", 0), 0u)
        << Login.Data;
    EXPECT_EQ(Login.Data.substr(Login.Data.size() - 9), ",2-Gold,5");

    // The list reply must produce the user-list HTML first and then the "Connected." line.
    Peer->Send(mtClientList, List);
    EXPECT_NE(NextUserList().find("<table width=100%><tr>"), std::string::npos);
    EXPECT_NE(NextReceive().find("Connected."), std::string::npos);
  }
  // Sends a typed line and expects only the reply.
  void Type(const std::string& Line) {
    Command({{"call", "Send"}, {"value", Line}});
    ExpectReply({{"ok", "Send"}});
  }
  // The next message the client wrote, as "type:data".
  std::string Wire() {
    // Yields "nothing" when no message arrives, so the comparison fails and shows that instead of
    // a stale value.
    const auto Msg = Peer->ReadMessage();
    if (!Msg) return "nothing";
    return std::to_string(Msg->MessageType) + ":" + Msg->Data;
  }

  std::unique_ptr<TChatPeer> Peer;
  std::unique_ptr<TChildProcess> Host;
  std::string ServerAddress;
};

TEST_F(HostEndToEnd, HandshakeLoginChatAndTypedLine) {
  Start("127.0.0.60");
  LogIn(User("ann01", "Ann") + ";" + User("bob7", "Bob"));

  Peer->Send(mtChatLine, "Bob,good evening");
  const std::string Shown = NextReceive();
  EXPECT_NE(Shown.find(R"(<span class="chatname">Bob</span>)"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("evening"), std::string::npos) << Shown;

  Type("hello there");
  const auto Frame = Peer->ReadFrame();
  ASSERT_TRUE(Frame);
  // Upper-case hex of salt and ciphertext: 2n + 6 digits for the n-byte text form.
  EXPECT_EQ(Frame->find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const std::string Plain = VOQDecrypt(*Frame, Peer->Key);
  EXPECT_EQ(Plain, "CH5,1,34,Ann,hello there");
  // The text "CH5,1,34,Ann,hello there" is 24 bytes long, so the frame must be 2 * 24 + 6 = 54 hex
  // digits.
  EXPECT_EQ(Frame->size(), 2 * Plain.size() + 6);
}

TEST_F(HostEndToEnd, PrivateMessage) {
  Start("127.0.0.61");
  LogIn(User("ann01", "Ann") + ";" + User("bob7", "Bob", "1"));
  Command({{"call", "Send"}, {"value", "/msg BOB psst"}});
  const std::string Echo = NextReceive();
  EXPECT_NE(Echo.find("BOB(away)"), std::string::npos) << Echo;
  EXPECT_NE(Echo.find("psst"), std::string::npos) << Echo;
  ExpectReply({{"ok", "Send"}});
  // BOB as typed goes out as the user name bob7, and the echo comes before the ok reply.
  EXPECT_EQ(Wire(), "15:Ann,bob7,psst");
}

TEST_F(HostEndToEnd, Away) {
  Start("127.0.0.62");
  LogIn();
  Type("/away lunch");
  // Two frames are written for one typed line, in this order.
  EXPECT_EQ(Wire(), "19:ann01,1");
  EXPECT_EQ(Wire(), "36:Ann, is away.  lunch");
}

TEST_F(HostEndToEnd, ResetReconnects) {
  Start("127.0.0.63");
  LogIn();
  // A raw RESET is sent unenciphered and ended by a zero byte. The host reports the disconnect and
  // then logs in again through the same peer.
  Peer->SendRaw(std::string("RESET") + '\0');
  EXPECT_NE(NextReceive().find("disconnected."), std::string::npos);
  ExpectConnectAndLogIn(User("ann01", "Ann"));
  Type("back again");
  EXPECT_EQ(Wire(), "34:Ann,back again");
}

TEST_F(HostEndToEnd, FlagsAndBadLines) {
  Start("127.0.0.64", {"--emoticon-host", "emo.example"});
  Host->WriteLine("this is not json");
  ExpectReply({{"error", ""}, {"message", "invalid JSON"}});
  // A blank line is a line that is not JSON, not one to pass over.
  Host->WriteLine("");
  ExpectReply({{"error", ""}, {"message", "invalid JSON"}});
  Command({{"get", "Nothing"}});
  ExpectReply({{"error", "Nothing"}, {"message", "unknown member"}});
  LogIn();
  // \xE9 is a single byte here. The shown text must hold é as UTF-8, and ":)" must become a link
  // on the host given by --emoticon-host.
  Peer->Send(mtChatLine, "Bob,caf\xE9 :)");
  const std::string Shown = NextReceive();
  EXPECT_NE(Shown.find("caf\u00e9"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("http://emo.example/ug/emoticon.php?id="), std::string::npos) << Shown;
}

TEST_F(HostEndToEnd, Utf8PassThrough) {
  Start("127.0.0.65", {"--charset", "utf-8"});
  LogIn();
  Type("caf\u00e9");
  // With --charset utf-8, é reaches the wire as its two UTF-8 bytes.
  EXPECT_EQ(Wire(), "34:Ann,caf\xC3\xA9");
}

}  // namespace
}  // namespace murmo::testing
