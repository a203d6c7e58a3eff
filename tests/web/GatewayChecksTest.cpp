/*
 * Tests the gateway's standalone checks: which Host values a listener answers to, whether a
 * WebSocket Origin belongs to the page, whether a chat server name is on the allowed list, and
 * which server a launcher string names. TCommandGuard ties these together. Each incoming command
 * is inspected with the current time. It is then either forwarded to the control or answered with
 * a JSON error reply, for disallowed servers, binary or oversized messages and commands over the
 * rate.
 */
#include "GatewayChecks.h"

#include <gtest/gtest.h>

#include "CommandGuard.h"
#include "control/ChatActiveXInputs.h"

namespace murmo {
namespace {

TEST(PageHosts, LoopbackListenerAnswersToItsAddressAndLocalhost) {
  EXPECT_EQ(PageHostsFor("127.0.0.1", 8080), (std::vector<std::string>{"127.0.0.1:8080", "localhost:8080"}));
  EXPECT_EQ(PageHostsFor("192.0.2.7", 8080), (std::vector<std::string>{"192.0.2.7:8080"}));
  // A loopback address also answers to localhost, and on port 80 the port-less forms are added,
  // since browsers leave the default port out of Host.
  EXPECT_EQ(PageHostsFor("127.0.0.5", 80),
            (std::vector<std::string>{"127.0.0.5:80", "localhost:80", "127.0.0.5", "localhost"}));
}

TEST(OriginAllowed, OnlyThePagesOwnOrigin) {
  const std::vector<std::string> Hosts = PageHostsFor("127.0.0.1", 8080);
  struct Row {
    const char* Origin;
    const char* Host;
    bool Allowed;
  };
  const Row Rows[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://localhost:8080", "localhost:8080", true},
      {"HTTP://LocalHost:8080", "localhost:8080", true},
      {"", "127.0.0.1:8080", false},                                 // no Origin: not a page of ours
      {"null", "127.0.0.1:8080", false},                             // sandboxed or file page
      {"http://evil.example", "127.0.0.1:8080", false},              // another site's page
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},            // another port is another origin
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false},           // not the scheme we serve
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
      {"http://localhost:8080", "127.0.0.1:8080", false},            // origin and host disagree
      {"http://evil.example:8080", "evil.example:8080", false},      // a rebound name: unknown host
      {"http://127.0.0.1:8080", "", false},
  };
  for (const Row& R : Rows) {
    EXPECT_EQ(OriginAllowed(R.Origin, R.Host, Hosts), R.Allowed) << R.Origin << " with Host " << R.Host;
  }
}

TEST(ServerAllowed, ExactNamesIgnoringCaseOnly) {
  const std::vector<std::string> Allowed{"127.0.0.1", "Chat.Example"};
  // Matching is whole-string and case-insensitive with no trimming, so padded, suffixed or empty
  // names fail.
  EXPECT_TRUE(ServerAllowed("127.0.0.1", Allowed));
  EXPECT_TRUE(ServerAllowed("chat.example", Allowed));
  EXPECT_FALSE(ServerAllowed("127.0.0.2", Allowed));
  EXPECT_FALSE(ServerAllowed(" 127.0.0.1", Allowed));
  EXPECT_FALSE(ServerAllowed("127.0.0.1.evil.example", Allowed));
  EXPECT_FALSE(ServerAllowed("", Allowed));
}

TEST(LauncherServerHost, ReadsTheServerOfPlainAndEncodedForms) {
  // The server is the third semicolon-separated field.
  EXPECT_EQ(LauncherServerHost("Ann;ann-1;127.0.0.1;1;0;;1;Player"), "127.0.0.1");
  EXPECT_EQ(LauncherServerHost("Ann;ann-1;\r\n  10.9.8.7;1;0;;1;Player"), "10.9.8.7");  // lines are joined
  // A leading # marks text made by TLauncherInput::EncodeText; it is decoded first, and again when
  // the decoded text is itself encoded.
  EXPECT_EQ(LauncherServerHost("#" + TLauncherInput::EncodeText("Ann;ann-1;10.9.8.7;1;0;;1;Player")), "10.9.8.7");
  const std::string Twice =
      "#" + TLauncherInput::EncodeText("#" + TLauncherInput::EncodeText("Ann;a;192.0.2.1;1;0;;1;P"));
  EXPECT_EQ(LauncherServerHost(Twice), "192.0.2.1");
  // Strings the control refuses name no server.
  EXPECT_EQ(LauncherServerHost("Ann;ann-1;127.0.0.1;room;0;;1;Player"), std::nullopt);
  EXPECT_EQ(LauncherServerHost("Ann;ann-1;127.0.0.1"), std::nullopt);
}

class CommandGuardTest : public ::testing::Test {
 protected:
  using TClock = TSessionLimits::TClock;
  TClock::time_point Now = TClock::now();
  TCommandGuard Guard{TLimitsConfig{}, {"127.0.0.1"}, &LauncherServerHost, Now};

  // The values used here hold no quotes or backslashes, so plain concatenation yields valid JSON.
  static std::string PutInputs(const std::string& Value, const std::string& Name = "Inputs") {
    return R"({"put":")" + Name + R"(","value":")" + Value + R"("})";
  }
};

TEST_F(CommandGuardTest, InputsNamingAnAllowedServerGoThrough) {
  // The second argument says the message arrived as text; a call command names no server and is
  // forwarded.
  EXPECT_EQ(Guard.Inspect(PutInputs("Ann;a;127.0.0.1;1;0;;1;P"), true, Now).Action, TCommandGuard::TAction::Forward);
  EXPECT_EQ(Guard.Inspect(R"({"call":"Send","value":"hi"})", true, Now).Action, TCommandGuard::TAction::Forward);
}

TEST_F(CommandGuardTest, InputsNamingAnotherServerAreRefusedWithAnErrorReply) {
  const std::string Encoded = "#" + TLauncherInput::EncodeText("Ann;a;10.0.0.8;1;0;;1;P");
  for (const std::string& Command : {PutInputs("Ann;a;10.0.0.8;1;0;;1;P"), PutInputs(Encoded),
                                     PutInputs("Ann;a;10.0.0.8;1;0;;1;P", "inputs"),
                                     PutInputs("Ann;a;localhost;1;0;;1;P")}) {
    const TCommandGuard::TDecision Decision = Guard.Inspect(Command, true, Now);
    EXPECT_EQ(Decision.Action, TCommandGuard::TAction::Reply) << Command;
    EXPECT_NE(Decision.Text.find(R"("error":")"), std::string::npos) << Decision.Text;
    EXPECT_NE(Decision.Text.find("is not allowed by this gateway"), std::string::npos) << Decision.Text;
  }
  // The reply names the refused member in error and quotes the server, escaped, in message.
  EXPECT_EQ(Guard.Inspect(PutInputs("Ann;a;10.0.0.8;1;0;;1;P"), true, Now).Text,
            R"({"error":"Inputs","message":"chat server \"10.0.0.8\" is not allowed by this gateway"})");
}

TEST_F(CommandGuardTest, WhatTheControlRefusesItselfIsLeftToIt) {
  // Malformed JSON, unknown members and unparsable launcher strings get the control's own replies.
  for (const char* Command : {"not json", R"({"put":"Inputs","value":"only;three;fields"})", R"({"get":"Nothing"})"}) {
    // These are forwarded unchanged, so the page gets the control's own error for each.
    EXPECT_EQ(Guard.Inspect(Command, true, Now).Action, TCommandGuard::TAction::Forward) << Command;
  }
}

TEST_F(CommandGuardTest, BinaryAndOversizedMessagesGetAnErrorReply) {
  // false marks a binary message; the error member is empty because no command was parsed.
  EXPECT_EQ(Guard.Inspect(R"({"get":"Inputs"})", false, Now).Text,
            R"({"error":"","message":"commands are JSON text messages"})");
  // The JSON wrapper pushes the total past the 16384 bytes named in the reply.
  const std::string Big = R"({"call":"Send","value":")" + std::string(16 * 1024, 'x') + R"("})";
  EXPECT_EQ(Guard.Inspect(Big, true, Now).Text, R"({"error":"","message":"message larger than 16384 bytes"})");
}

TEST_F(CommandGuardTest, CommandsOverTheRateNameTheirMember) {
  // All 51 calls share one instant, so the first 50 fill the per-second allowance and the 51st is
  // refused with its member named.
  for (int I = 0; I < 50; ++I) ASSERT_EQ(Guard.Inspect(R"({"get":"UserListString"})", true, Now).Action,
                                         TCommandGuard::TAction::Forward);
  EXPECT_EQ(Guard.Inspect(R"({"get":"UserListString"})", true, Now).Text,
            R"({"error":"UserListString","message":"more than 50 commands a second"})");
}

}  // namespace
}  // namespace murmo
