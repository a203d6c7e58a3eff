/*
 * Drives `TControlSession` one JSON command line at a time against a control built on a manual
 * test platform, and checks the JSON lines it writes through its output callback. `Run` clears the
 * collected lines, hands over one command and takes what it produced, so events raised later
 * between commands land in an empty `Output`. The tests cover get, put and call; case-insensitive
 * member names; boolean and number handling; exactly one error per bad command; events written
 * before their reply; events driven by platform traffic; charset conversion at the boundary; the
 * Inputs read-back; and `Close`.
 */
#include "ControlSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "control/MurmoImpl.h"
#include "protocol/VOQMessage.h"
#include "testkit/ManualPlatform.h"

namespace murmo {
namespace {

using Lines = std::vector<std::string>;

class ControlSessionTest : public ::testing::Test {
 protected:
  // The callback appends to `Output`. `Platform` and `Output` are declared before `Session`, so
  // both exist when `Session` is built from them.
  explicit ControlSessionTest(TCharset Charset = TCharset::Windows1252)
      : Session(Platform, {Charset, "emoticons.example"},
                [this](const std::string& Line) { Output.push_back(Line); }) {}

  // The lines one command produced.
  Lines Run(const std::string& Command) {
    Output.clear();
    Session.HandleLine(Command);
    // Exchanging with an empty vector leaves `Output` empty, ready for lines written outside any
    // `Run`.
    return std::exchange(Output, {});
  }

  testkit::TManualPlatform Platform;
  Lines Output;
  TControlSession Session;
};

TEST_F(ControlSessionTest, GetPutAndCall) {
  EXPECT_EQ(Run(R"({"get": "Caption"})"), Lines{R"({"get":"Caption","value":"Murmo"})"});
  EXPECT_EQ(Run(R"({"put": "Caption", "value": "Chat"})"), Lines{R"({"ok":"Caption"})"});
  // Member names are matched ignoring case; replies use the control's spelling.
  EXPECT_EQ(Run(R"({"get": "caption"})"), Lines{R"({"get":"Caption","value":"Chat"})"});
  EXPECT_EQ(Run(R"({"call": "Send", "value": "hi"})"), Lines{R"({"ok":"Send"})"});
  EXPECT_EQ(Run(R"({"get": "ImageIconURL"})"), Lines{R"({"get":"ImageIconURL","value":""})"});
}

TEST_F(ControlSessionTest, BooleansAndNumbers) {
  // Booleans read back as "-1" for true and "0" for false.
  EXPECT_EQ(Run(R"({"get": "Visible"})"), Lines{R"({"get":"Visible","value":"-1"})"});
  // Each spelling of false must be accepted; `Visible` is reset to "-1" so every iteration starts
  // from true.
  for (const char* False : {R"(false)", R"(0)", R"("0")", R"("False")"}) {
    EXPECT_EQ(Run(std::string(R"({"put": "Visible", "value": )") + False + "}"),
              Lines{R"({"ok":"Visible"})"});
    EXPECT_EQ(Run(R"({"get": "Visible"})"), Lines{R"({"get":"Visible","value":"0"})"}) << False;
    Run(R"({"put": "Visible", "value": "-1"})");
  }
  EXPECT_EQ(Run(R"({"put": "PixelsPerInch", "value": "120"})"), Lines{R"({"ok":"PixelsPerInch"})"});
  EXPECT_EQ(Run(R"({"get": "PixelsPerInch"})"), Lines{R"({"get":"PixelsPerInch","value":"120"})"});
  // A JSON number is accepted for `Cursor`, but every get reply carries the value as a string.
  EXPECT_EQ(Run(R"({"put": "Cursor", "value": -21})"), Lines{R"({"ok":"Cursor"})"});
  EXPECT_EQ(Run(R"({"get": "Cursor"})"), Lines{R"({"get":"Cursor","value":"-21"})"});
  EXPECT_EQ(Run(R"({"get": "Color"})"), Lines{R"({"get":"Color","value":"-2147483633"})"});
}

// Each bad command must yield exactly one line. The error field names the member only once one can
// be identified, and stays empty before that.
TEST_F(ControlSessionTest, EveryBadCommandGetsOneErrorAndTheSessionCarriesOn) {
  const struct {
    const char* Command;
    const char* Reply;
  } Rows[] = {
      {"not json", R"({"error":"","message":"invalid JSON"})"},
      {R"({"get": "Caption")", R"({"error":"","message":"invalid JSON"})"},
      {R"(["get", "Caption"])", R"({"error":"","message":"a command is a JSON object"})"},
      {R"({"value": "x"})", R"({"error":"","message":"a command has one of put, get and call"})"},
      {R"({"get": "Caption", "put": "Caption"})",
       R"({"error":"","message":"a command has one of put, get and call"})"},
      {R"({"get": 7})", R"({"error":"","message":"get must name a member"})"},
      {R"({"get": "Nope"})", R"({"error":"Nope","message":"unknown member"})"},
      {R"({"get": "Caption", "value": "x"})",
       R"({"error":"Caption","message":"unknown key \"value\""})"},
      {R"({"put": "Caption", "id": 1, "value": "x"})",
       R"({"error":"Caption","message":"unknown key \"id\""})"},
      {R"({"put": "Caption"})", R"({"error":"Caption","message":"value is missing"})"},
      {R"({"put": "Caption", "value": 5})",
       R"({"error":"Caption","message":"value must be a string"})"},
      {R"({"put": "Visible", "value": "maybe"})",
       R"j({"error":"Visible","message":"value must be a boolean (-1, 0, true or false)"})j"},
      {R"({"put": "PrintScale", "value": 3})",
       R"({"error":"PrintScale","message":"value out of range"})"},
      {R"({"put": "Cursor", "value": 40000})",
       R"({"error":"Cursor","message":"value out of range"})"},
      {R"({"put": "Active", "value": true})",
       R"({"error":"Active","message":"Active is read-only"})"},
      {R"({"put": "Send", "value": "x"})",
       R"({"error":"Send","message":"Send is a method: use call"})"},
      {R"({"get": "Send"})", R"({"error":"Send","message":"Send is a method: use call"})"},
      {R"({"call": "Caption", "value": "x"})",
       R"({"error":"Caption","message":"Caption is a property"})"},
      {R"({"call": "Send", "value": null})",
       R"({"error":"Send","message":"value must be a string"})"},
  };
  for (const auto& Row : Rows) {
    EXPECT_EQ(Run(Row.Command), Lines{Row.Reply}) << Row.Command;
  }
  // After all the failures, `Caption` still reads "Murmo", so no failed command changed state.
  EXPECT_EQ(Run(R"({"get": "Caption"})"), Lines{R"({"get":"Caption","value":"Murmo"})"});
}

TEST_F(ControlSessionTest, AFailingMemberRepliesWithItsFailureText) {
  // The fourth field, read by the message as RoomID, is "x", so the put fails with the member's
  // own error text.
  const Lines Reply = Run(R"({"put": "Inputs", "value": "Ann;ann01;h;x;3;;2;Gold"})");
  ASSERT_EQ(Reply.size(), 1u);
  const auto Json = nlohmann::json::parse(Reply[0]);
  EXPECT_EQ(Json["error"], "Inputs");
  // `rfind` at position 0 returning 0 is a starts-with test; only the message's fixed prefix is
  // checked.
  EXPECT_EQ(Json["message"].get<std::string>().rfind(
                "'x' is not a valid integer value for RoomID in TLauncherInput.Parse (", 0),
            0u);
}

TEST_F(ControlSessionTest, EventsComeBeforeTheReplyAndCarryTheBuffer) {
  const Lines Put = Run(R"({"put": "Inputs", "value": "Ann;ann01;h;5;3;;2;Gold"})");
  // A valid put yields the OnReceive event first and the ok reply second.
  ASSERT_EQ(Put.size(), 2u);
  const auto Event = nlohmann::json::parse(Put[0]);
  EXPECT_EQ(Event["event"], "OnReceive");
  EXPECT_NE(Event["ReceiveBuffer"].get<std::string>().find("Connecting"), std::string::npos);
  EXPECT_EQ(Put[1], R"({"ok":"Inputs"})");
  // Read afterwards, the buffer is empty again.
  EXPECT_EQ(Run(R"({"get": "ReceiveBuffer"})"), Lines{R"({"get":"ReceiveBuffer","value":""})"});

  EXPECT_EQ(Run(R"({"call": "Send", "value": "/help"})"), Lines{R"({"ok":"Send"})"});
}

TEST_F(ControlSessionTest, EventsBetweenCommandsAreWrittenAsTheyHappen) {
  Run(R"({"put": "Inputs", "value": "Ann;ann01;h;5;3;;2;Gold"})");
  // Firing the first timer and accepting the connect let the platform's socket reach the point
  // where it receives server frames.
  ASSERT_TRUE(testkit::TManualPlatform::Fire(*Platform.Timers().at(0)));
  Platform.Socket().AcceptConnect();
  TVOQMessage Welcome(mtWelcome, 5);
  Welcome.Data = "10.1.2.3,1";
  Platform.Socket().ServerSends(Welcome.ToEncrytedString("8.6.4.2") + '\0');
  TVOQMessage List(mtClientList, 5);
  List.Data = "ann01,Ann,C,,3,D,,-100,,10.1.2.3,0,0,,2-Gold,5";
  Platform.Socket().ServerSends(List.ToEncrytedString("10.1.2.3") + '\0');
  // `Output` was emptied by the last `Run`, so these two lines are only the events raised by the
  // incoming frames, in this order.
  ASSERT_EQ(Output.size(), 2u);
  const auto UserList = nlohmann::json::parse(Output[0]);
  EXPECT_EQ(UserList["event"], "OnUserListHTML");
  EXPECT_NE(UserList["UserListHTML"].get<std::string>().find("Ann"), std::string::npos);
  const auto Connected = nlohmann::json::parse(Output[1]);
  EXPECT_EQ(Connected["event"], "OnReceive");
  EXPECT_NE(Connected["ReceiveBuffer"].get<std::string>().find("Connected."), std::string::npos);
}

TEST_F(ControlSessionTest, TextIsWindows1252InsideAndUtf8Outside) {
  // UTF-8 in the JSON is stored as Windows-1252: é becomes 0xE9, € becomes 0x80, and 中 becomes
  // '?'. Reading it back converts again, so the '?' stays.
  EXPECT_EQ(Run(R"({"put": "Caption", "value": "Caf\u00e9 \u20ac \u4e2d"})"),
            Lines{R"({"ok":"Caption"})"});
  std::string Caption;
  Session.Control()->GetCaption(Caption);
  EXPECT_EQ(Caption, "Caf\xE9 \x80 ?");
  EXPECT_EQ(Run(R"({"get": "Caption"})"),
            Lines{"{\"get\":\"Caption\",\"value\":\"Caf\u00e9 \u20ac ?\"}"});
}

// Get Inputs returns exactly the string last put, even where the control itself stored '?' in
// place of characters the code page lacks.
TEST_F(ControlSessionTest, InputsReadsBackExactlyAsPutEvenWhereTheControlsTextCannotHoldIt) {
  const struct {
    const char* Put;
    const char* Reply;
  } Rows[] = {
      {R"({"put": "Inputs", "value": "Ann\u4e2d;ann01;h;5;3;;2;Gold"})", R"({"ok":"Inputs"})"},
      // A failed put stores the value all the same.
      {R"({"put": "Inputs", "value": "\ud83d\ude00;ann01;h;x;3;;2;Gold"})", nullptr},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Put);
    const Lines Put = Run(Row.Put);
    ASSERT_FALSE(Put.empty());
    // A null reply means the put is expected to fail and its reply is not compared.
    if (Row.Reply) {
      EXPECT_EQ(Put.back(), Row.Reply);
    }
    const std::string Given = nlohmann::json::parse(Row.Put)["value"];
    const std::string Reply = nlohmann::json{{"get", "Inputs"}, {"value", Given}}.dump();
    EXPECT_EQ(Run(R"({"get": "Inputs"})"), Lines{Reply});
  }
  std::string Stored;
  Session.Control()->GetInputs(Stored);
  // The control holds the second put's value, its emoji turned into one '?', even though that put
  // failed.
  EXPECT_EQ(Stored, "?;ann01;h;x;3;;2;Gold");
}

// `Close` raises OnDestroy once and clears `Control()`. Later commands fail with a
// destroyed-control error, and a second `Close` writes nothing.
TEST_F(ControlSessionTest, CloseRaisesOnDestroyAndLaterCommandsFail) {
  Output.clear();
  Session.Close();
  EXPECT_EQ(Output, Lines{R"({"event":"OnDestroy"})"});
  EXPECT_EQ(Session.Control(), nullptr);
  EXPECT_EQ(Run(R"({"get": "Caption"})"),
            Lines{R"({"error":"Caption","message":"the control has been destroyed"})"});
  Output.clear();
  Session.Close();
  EXPECT_TRUE(Output.empty());
}

// Runs the same fixture with the session in UTF-8 mode.
class Utf8SessionTest : public ControlSessionTest {
 protected:
  Utf8SessionTest() : ControlSessionTest(TCharset::Utf8) {}
};

// In UTF-8 mode é is stored as its two UTF-8 bytes. A raw 0xE9 set on the control is replaced by
// U+FFFD on the way out, so the JSON line stays valid UTF-8.
TEST_F(Utf8SessionTest, PassesBytesThroughAndRepairsIllFormedOutput) {
  Run(R"({"put": "Caption", "value": "Caf\u00e9"})");
  std::string Caption;
  Session.Control()->GetCaption(Caption);
  EXPECT_EQ(Caption, "Caf\xC3\xA9");
  Session.Control()->SetCaption("bad \xE9 byte");
  EXPECT_EQ(Run(R"({"get": "Caption"})"),
            Lines{"{\"get\":\"Caption\",\"value\":\"bad \uFFFD byte\"}"});
}

}  // namespace
}  // namespace murmo
