/*
 * Exercises TMurmo through the fixture's manual platform, scripted server socket and recording
 * sink. It covers creation and destruction, property gets and puts, and the launcher input that
 * starts a connect. It also covers how output reaches the page through OnReceive and the receive
 * buffer, the typed-line commands with their wire messages, the flood limit, profanity rejection
 * and the user-list renderings. Most tests log in first, then compare what the client wrote,
 * decoded as 'type:data', and the sink's recorded events against notices made by a reference
 * TChatHandler.
 */
#include "control/MurmoImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlFixture.h"
#include "support/VOQAssert.h"

namespace murmo::testing {
namespace {

using Strings = std::vector<std::string>;

// --- Creation, properties, destruction ---

TEST_F(ControlTest, CreationTakesTheMutexAndWaitsForInputs) {
  // Construction only takes the named mutex: no event, no socket activation and no connect timer
  // until inputs are put.
  EXPECT_EQ(Platform.MutexNames, Strings{"NorvaneLauncherRunning"});
  EXPECT_EQ(VersionText, "Murmo - Released OCT 1 2004");
  EXPECT_TRUE(Sink.Events.empty());
  EXPECT_EQ(Socket().ActivateCount(), 0);
  EXPECT_FALSE(ConnectTimer().Enabled());
}

TEST_F(ControlTest, OutputPropertiesAndDoNothingPuts) {
  std::string Value = "x";
  EXPECT_EQ(Murmo->GetReceiveBuffer(Value), TResult::Ok);
  EXPECT_EQ(Value, "");
  // The icon addresses are accepted, but reading the property back gives empty text; the addresses
  // show up only in the list rendering.
  EXPECT_EQ(Murmo->SetImageIconURL("http://a/1.png\r\nhttp://a/2.png"), TResult::Ok);
  EXPECT_EQ(Murmo->GetImageIconURL(Value), TResult::Ok);
  EXPECT_EQ(Value, "");

  LogIn();
  std::string Html, Text;
  ASSERT_EQ(Murmo->GetUserListHTML(Html), TResult::Ok);
  ASSERT_EQ(Murmo->GetUserListString(Text), TResult::Ok);
  // Puts to the output-only properties return Ok but change nothing, and they raise no events.
  EXPECT_EQ(Murmo->SetReceiveBuffer("junk"), TResult::Ok);
  EXPECT_EQ(Murmo->SetUserListHTML("junk"), TResult::Ok);
  EXPECT_EQ(Murmo->SetUserListString("junk"), TResult::Ok);
  EXPECT_EQ(Murmo->GetReceiveBuffer(Value), TResult::Ok);
  EXPECT_EQ(Value, "");
  EXPECT_EQ(Murmo->GetUserListHTML(Value), TResult::Ok);
  EXPECT_EQ(Value, Html);
  EXPECT_EQ(Murmo->GetUserListString(Value), TResult::Ok);
  EXPECT_EQ(Value, Text);
  // The login data's '2-Gold' is split around the dash, giving icon 2 and caption Gold, followed
  // by the user's name.
  EXPECT_EQ(Value, "2,0,Ann,Gold,ann01");
  EXPECT_TRUE(Sink.Events.empty());
}

TEST_F(ControlTest, PanelPropertiesAreStoredAndInputsTurnsDoubleBufferingOn) {
  bool Flag = true;
  EXPECT_EQ(Murmo->SetVisible(false), TResult::Ok);
  EXPECT_EQ(Murmo->GetVisible(Flag), TResult::Ok);
  EXPECT_FALSE(Flag);
  std::string Caption;
  EXPECT_EQ(Murmo->GetCaption(Caption), TResult::Ok);
  EXPECT_EQ(Caption, "Murmo");
  EXPECT_EQ(Murmo->SetAxBorderStyle(afbSunken), TResult::Ok);
  TxActiveFormBorderStyle Border = afbNone;
  EXPECT_EQ(Murmo->GetAxBorderStyle(Border), TResult::Ok);
  EXPECT_EQ(Border, afbSunken);
  int16_t Cursor = 0;
  EXPECT_EQ(Murmo->SetCursor(-21), TResult::Ok);
  EXPECT_EQ(Murmo->GetCursor(Cursor), TResult::Ok);
  EXPECT_EQ(Cursor, -21);

  EXPECT_EQ(Murmo->GetDoubleBuffered(Flag), TResult::Ok);
  // Double buffering stays off until SetInputs turns it on.
  EXPECT_FALSE(Flag);
  ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok);
  EXPECT_EQ(Murmo->GetDoubleBuffered(Flag), TResult::Ok);
  EXPECT_TRUE(Flag);
}

TEST_F(ControlTest, PanelNotificationsReachTheSinkAndKeyPressTakesTheLowByte) {
  Murmo->PanelActivate();
  Murmo->PanelPaint();
  char Key = 'x';
  Murmo->PanelKeyPress(Key);
  // The sink writes a 16-bit key with high bits set, and only its low byte 'y' comes back; the 120
  // recorded is 'x'.
  EXPECT_EQ(Key, 'y');
  EXPECT_EQ(Sink.Take(), (Strings{"OnActivate", "OnPaint", "OnKeyPress:120"}));
  // After the sink is disconnected, panel notifications are dropped without error.
  Murmo->DisconnectEventSink();
  Murmo->PanelClick();
  EXPECT_TRUE(Sink.Events.empty());
}

TEST_F(ControlTest, DestructionRaisesOnDestroyReleasesTheMutexAndFreesTheConnection) {
  LogIn();
  Murmo->Destroy();
  // The disconnect of the last step shows nothing: the formatter is gone by then.
  EXPECT_EQ(Sink.Take(), Strings{"OnDestroy"});
  EXPECT_EQ(Platform.MutexReleases, 1);
  EXPECT_EQ(Platform.MutexesDestroyed, 1);
  EXPECT_EQ(Platform.LiveSockets(), 0u);
  EXPECT_TRUE(Platform.Timers().empty());
  // Members after destruction do nothing and fail nothing that does not need the connection.
  EXPECT_EQ(Murmo->Send("hello"), TResult::Ok);
  Murmo.reset();
  EXPECT_TRUE(Sink.Events.empty());
}

TEST_F(ControlTest, AFailingOnDestroyStillFreesFormatterAndConnection) {
  LogIn();
  Sink.FailDestroy = true;
  Murmo->Destroy();
  EXPECT_EQ(Sink.Take(), Strings{"OnDestroy"});
  // A throwing OnDestroy skips the mutex release, yet the connection and timers are still freed;
  // the mutex itself is destroyed only when the control is deleted.
  EXPECT_EQ(Platform.MutexReleases, 0);  // the rest of the first step is skipped
  EXPECT_EQ(Platform.LiveSockets(), 0u);
  EXPECT_TRUE(Platform.Timers().empty());
  Murmo.reset();
  EXPECT_EQ(Platform.MutexesDestroyed, 1);
}

TEST_F(ControlTest, NoMutexIsFine) {
  Platform.RefuseMutex = true;
  TMurmo Other(Platform, "");
  // With no mutex obtained, Destroy releases nothing.
  Other.Destroy();
  EXPECT_EQ(Platform.MutexReleases, 0);
}

// --- Inputs and connection notices ---

TEST_F(ControlTest, InputsConnectLogInAndShowTheListBeforeConnected) {
  ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok);
  // The connecting notice is delivered at once, and the connect itself waits for the 10 ms timer.
  EXPECT_EQ(Sink.Take(), Strings{Received(Formatted("<html><hr></html>Connecting to chat..."))});
  EXPECT_TRUE(ConnectTimer().Enabled());
  EXPECT_EQ(ConnectTimer().Interval(), 10u);
  std::string Stored;
  EXPECT_EQ(Murmo->GetInputs(Stored), TResult::Ok);
  EXPECT_EQ(Stored, Inputs);

  ConnectToWelcome();
  EXPECT_EQ(Socket().Host(), "chat.example");
  // The host comes from the third launcher field, and the port is fixed at 10255.
  EXPECT_EQ(Socket().Port(), 10255);
  const Strings Login = ClientWrote();
  ASSERT_EQ(Login.size(), 1u);
  // Name, display name, client type C, tag, rank ... icon and label, room.
  EXPECT_EQ(Login[0].substr(0, 25), "1:ann01,Ann,C,TD,3,D,,-10");
  EXPECT_EQ(Login[0].substr(Login[0].size() - 9), ",2-Gold,5");

  ServerSends(mtClientList, LoginData("ann01", "Ann", "2-Gold") + ";" + LoginData("bob", "Bob"));
  const Strings Events = Sink.Take();
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].rfind("OnUserListHTML:<table width=100%>", 0), 0u);
  // The list rendering comes before the Connected notice.
  EXPECT_EQ(Events[1], Received(Formatted("Connected.")));
}

TEST_F(ControlTest, InputsAgainWhileConnectedDisconnectsThenConnectsAgain) {
  LogIn();
  ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok);
  // A second good input while connected shows the disconnect first, then starts a new connect.
  EXPECT_EQ(Sink.Take(), (Strings{Received(Formatted("disconnected.")),
                                  Received(Formatted("<html><hr></html>Connecting to chat..."))}));
  EXPECT_TRUE(ConnectTimer().Enabled());
}

TEST_F(ControlTest, ALauncherStringThatDoesNotDecodeFailsThePutAndChangesNothingElse) {
  const struct {
    const char* Text;
    const char* Expectation;
  } Rows[] = {
      {"Bob;bob;other.example;x;3;;1;Silver",
       "'x' is not a valid integer value for RoomID in TLauncherInput.Parse"},
      {"", "Launcher string has 0 fields, 8 expected, in TLauncherInput.Parse"},
      {"Bob;bob;other.example;7;3;",
       "Launcher string has 5 fields, 8 expected, in TLauncherInput.Parse"},
      {"Bob,C,TD;bob;other.example;7;3;;1;Silver",
       "Launcher field UserName holds a comma in TLauncherInput.Parse"},
  };
  LogIn();
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Text);
    EXPECT_EQ(Murmo->SetInputs(Row.Text), TResult::Fail);
    // A failed put returns Fail and keeps the parse's expectation text in LastError.
    EXPECT_EQ(EAssertionFailed(Murmo->LastError()).Expectation(), Row.Expectation);
    std::string Stored;
    Murmo->GetInputs(Stored);
    // The bad text is still stored as the Inputs property, even though nothing else changes.
    EXPECT_EQ(Stored, Row.Text);
    // Still connected as before: no notice, no new connect, the same identity on the wire.
    EXPECT_TRUE(Sink.Take().empty());
    EXPECT_FALSE(ConnectTimer().Enabled());
    EXPECT_TRUE(Socket().Connected());
  }
  ASSERT_EQ(Murmo->Send("still me"), TResult::Ok);
  // The message is sent under the old display name, which shows that the failed parse left the
  // identity alone.
  EXPECT_EQ(ClientWrote(), Strings{"34:Ann,still me"});
}

TEST_F(ControlTest, AFailedConnectLeavesTheConnectingLineAlone) {
  ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok);
  Sink.Take();
  ASSERT_TRUE(ConnectTimer().Fire());
  Socket().RefuseConnect();
  // A refused connect adds no notice.
  EXPECT_TRUE(Sink.Events.empty());
}

// --- Delivery rule ---

TEST_F(ControlTest, ReceivedChatLineIsDeliveredOnceAndThenGone) {
  LogIn();
  ServerSends(mtChatLine, "Bob,hello there");
  const Strings Events = Sink.Take();
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_NE(Events[0].find("hello"), std::string::npos);
  EXPECT_NE(Events[0].find(R"(<span class="chatname">Bob</span>)"), std::string::npos);
  // A chat line is rendered with the sender in a chatname span and ends with a line break.
  EXPECT_EQ(Events[0].substr(Events[0].size() - 4), "<br>");
  std::string After;
  Murmo->GetReceiveBuffer(After);
  // Delivery clears the receive buffer, so the next read gives nothing.
  EXPECT_EQ(After, "");
}

TEST_F(ControlTest, OtherTargetsGiveAnEmptyOnReceive) {
  LogIn();
  ServerSends(50, "anything");
  // A message type with no handler still raises OnReceive, with an empty buffer.
  EXPECT_EQ(Sink.Take(), Strings{"OnReceive:"});
}

TEST_F(ControlTest, WithoutASinkOutputIsDiscardedButMessagesStillGo) {
  LogIn({LoginData("ann01", "Ann"), LoginData("bob7", "Bob")});
  Murmo->DisconnectEventSink();
  ASSERT_EQ(Murmo->Send("/msg bob hi"), TResult::Ok);
  // The private message goes to the user ID found for display name Bob, even with no sink to show
  // the echo.
  EXPECT_EQ(ClientWrote(), Strings{"15:Ann,bob7,hi"});
  std::string Buffer;
  Murmo->GetReceiveBuffer(Buffer);
  EXPECT_EQ(Buffer, "");
  EXPECT_TRUE(Sink.Events.empty());

  // Text produced without a sink never shows up in a later delivery.
  Murmo->ConnectEventSink(&Sink);
  ServerSends(50, "x");
  // The echo made while no sink was connected is not held for later: the next delivery is empty.
  EXPECT_EQ(Sink.Take(), Strings{"OnReceive:"});
}

TEST_F(ControlTest, AFailingSinkIsSwallowedAndTheBufferStillCleared) {
  LogIn();
  Sink.FailReceive = true;
  Sink.FailUserList = true;
  ServerSends(mtChatLine, "Bob,one");
  ServerSends(mtClientJoined, LoginData("cy", "Cy"));
  Sink.FailReceive = false;
  ServerSends(50, "x");
  const Strings Events = Sink.Take();
  // Throws from both handlers are caught. The join's three renderings are still recorded while
  // FailUserList stays set, and the buffer is cleared after the throwing OnReceive.
  ASSERT_EQ(Events.size(), 5u);  // the line, three renderings, the empty delivery
  EXPECT_NE(Events[0].find("one"), std::string::npos);
  EXPECT_EQ(Events[4], "OnReceive:");
}

TEST_F(ControlTest, SendInsideOnReceiveDeliversBothAndTheOuterDeliveryClears) {
  LogIn({LoginData("ann01", "Ann"), LoginData("bob7", "Bob")});
  // Ticks are advanced so that the nested Send clears the flood limit.
  Platform.AdvanceTicks(1000);
  Sink.DuringReceive = [&] {
    Platform.AdvanceTicks(1000);
    EXPECT_EQ(Murmo->Send("/msg Bob psst"), TResult::Ok);
  };
  ServerSends(mtChatLine, "Bob,outer");
  const Strings Events = Sink.Take();
  ASSERT_EQ(Events.size(), 2u);
  const std::string Outer = Events[0].substr(std::string("OnReceive:").size());
  EXPECT_NE(Outer.find("outer"), std::string::npos);
  // The nested delivery carries what the outer one still held, then the echo.
  EXPECT_EQ(Events[1], Received(Outer + Formatted("To Bob:: psst", true)));
  std::string Buffer;
  Murmo->GetReceiveBuffer(Buffer);
  // The outer delivery clears the buffer after the nested one, which leaves it empty.
  EXPECT_EQ(Buffer, "");
  EXPECT_EQ(ClientWrote(), Strings{"15:Ann,bob7,psst"});
}

// --- Typed lines ---

TEST_F(ControlTest, FloodLimit) {
  LogIn();
  Platform.Ticks = 50000;
  ASSERT_EQ(Murmo->Send("one"), TResult::Ok);
  Platform.Ticks = 50100;
  // Lines count as sent only 250 ms or more after the last sent line. Here 50100 is 100 ms after
  // 50000, and 50549 is 249 ms after 50300, so both are dropped, while 50300 and 50550 go out.
  ASSERT_EQ(Murmo->Send("two"), TResult::Ok);  // dropped, does not move the last tick
  Platform.Ticks = 50300;
  ASSERT_EQ(Murmo->Send("three"), TResult::Ok);
  Platform.Ticks = 50549;
  ASSERT_EQ(Murmo->Send("four"), TResult::Ok);
  Platform.Ticks = 50550;
  ASSERT_EQ(Murmo->Send("five"), TResult::Ok);
  EXPECT_EQ(ClientWrote(), (Strings{"34:Ann,one", "34:Ann,three", "34:Ann,five"}));
  EXPECT_TRUE(Sink.Events.empty());
}

TEST_F(ControlTest, FloodLimitAcrossTheTickWrap) {
  LogIn();
  Platform.Ticks = 0xFFFFFF00u;
  ASSERT_EQ(Murmo->Send("before"), TResult::Ok);
  // The gap is computed across the 32-bit wrap: 0x10 minus 0xFFFFFF00 is 0x110, or 272 ms, which
  // passes; 0x100 minus 0x10 is 0xF0, or 240 ms, which fails.
  Platform.Ticks = 0x00000010u;  // 272 ms later
  ASSERT_EQ(Murmo->Send("after"), TResult::Ok);
  Platform.Ticks = 0x00000100u;  // 240 ms later
  ASSERT_EQ(Murmo->Send("too soon"), TResult::Ok);
  EXPECT_EQ(ClientWrote(), (Strings{"34:Ann,before", "34:Ann,after"}));
}

TEST_F(ControlTest, EmptyLinesAreIgnoredAndDoNotStartTheFloodClock) {
  LogIn();
  Platform.Ticks = 7000;
  ASSERT_EQ(Murmo->Send(""), TResult::Ok);
  Platform.Ticks = 7010;
  ASSERT_EQ(Murmo->Send("x"), TResult::Ok);
  // The empty line set no tick, so 'x' is measured against the login-time clock and goes out.
  EXPECT_EQ(ClientWrote(), Strings{"34:Ann,x"});
}

struct TCommandRow {
  const char* Line;
  Strings Wire;       // "type:data" of every message written
  const char* Shown;  // the notice delivered with OnReceive, or nullptr when nothing is
};

TEST_F(ControlTest, EveryCommandRow) {
  const std::string Info = VersionText;
  // In the rows, '/me' needs a following space and that one space is removed; '/ME' alone goes out
  // as plain chat. Help sends nothing. Info is sent as chat and also shows the version text.
  // Clear, quit and kick are not commands. '/msg' takes the name after the four letters up to the
  // next space and finds it without regard to case, echoing the typed name with '(away)' for an
  // away user. '<html>' in any case becomes '<h.t.m.l.>'.
  const TCommandRow Rows[] = {
      {"hello", {"34:Ann,hello"}, nullptr},
      {"/me waves", {"36:Ann,waves"}, nullptr},
      {"/ME", {"34:Ann,/ME"}, nullptr},
      {"/mE  grins", {"36:Ann, grins"}, nullptr},
      {"/help", {}, nullptr},
      {"/HELP me", {}, nullptr},
      {"/info", {"34:Ann,/info"}, "info"},
      {"/away lunch", {"19:ann01,1", "36:Ann, is away.  lunch"}, nullptr},
      {"/AWAY", {"19:ann01,1", "36:Ann, is away. "}, nullptr},
      {"/Back again", {"20:ann01,0", "36:Ann, is back.  again"}, nullptr},
      {"/clear ", {"34:Ann,/clear "}, nullptr},
      {"/CLEAR", {"34:Ann,/CLEAR"}, nullptr},
      {"/quit", {"34:Ann,/quit"}, nullptr},
      {"/kick bob", {"34:Ann,/kick bob"}, nullptr},
      {"/whatever", {"34:Ann,/whatever"}, nullptr},
      {"/msg Bob hello there", {"15:Ann,bob7,hello there"}, "To Bob:: hello there"},
      {"/MSGbob hi", {"15:Ann,bob7,hi"}, "To bob:: hi"},
      {"/msg BOB", {}, nullptr},  // no space: the name is empty and nobody has it
      {"/MSG Nobody hi", {}, nullptr},
      {"/msg cy brb", {"15:Ann,cy9,brb"}, "To cy(away):: brb"},
      {"a <html><b>bold</b>", {"34:Ann,a <h.t.m.l.><b>bold</b>"}, nullptr},
      {"<HTML><script>x", {"34:Ann,<h.t.m.l.><script>x"}, nullptr},
      {"<HtMl>", {"34:Ann,<h.t.m.l.>"}, nullptr},
      {"/msg bob <Html>", {"15:Ann,bob7,<h.t.m.l.>"}, "To bob:: <h.t.m.l.>"},
  };
  LogIn({LoginData("ann01", "Ann"), LoginData("bob7", "BOB"), LoginData("cy9", "Cy", "", true)});
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Line);
    // Each row moves the clock a second ahead, so the flood limit never drops a row.
    Platform.AdvanceTicks(1000);
    ASSERT_EQ(Murmo->Send(Row.Line), TResult::Ok);
    EXPECT_EQ(ClientWrote(), Row.Wire);
    Strings Expected;
    if (Row.Shown != nullptr) {
      const std::string Shown = Row.Shown;
      Expected.push_back(Received(Shown == "info" ? Formatted(Info) : Formatted(Shown, true)));
    }
    EXPECT_EQ(Sink.Take(), Expected);
  }
}

TEST_F(ControlTest, AwayAndBackSetTheLocalUsersStatus) {
  // The local user's flag travels in the next login data.
  LogIn();
  Platform.AdvanceTicks(1000);
  Murmo->Send("/away");
  Murmo->SetInputs(Inputs);
  ConnectToWelcome();
  const Strings Login = ClientWrote();
  ASSERT_EQ(Login.size(), 1u);
  // After '/away', the reconnect's login data carries the away flag 1.
  EXPECT_NE(Login[0].find(",1,(2.5.1.2600)"), std::string::npos) << Login[0];
}

TEST_F(ControlTest, InfoBeforeTheLoginIsStillShown) {
  ASSERT_EQ(Murmo->SetInputs(Inputs), TResult::Ok);
  Sink.Take();
  ASSERT_EQ(Murmo->Send("/info"), TResult::Ok);
  // Info needs no login: the version notice is shown as soon as the inputs are set.
  EXPECT_EQ(Sink.Take(), Strings{Received(Formatted(VersionText))});
}

class ProfanityTest : public ControlTest {
 protected:
  // A listed single word.
  static std::string Word() {
    // Picks the first listed entry longer than three characters made only of capital letters, or
    // empty when there is none, which the test below rejects.
    for (const std::string_view Entry : ProfanityWords) {
      if (Entry.size() > 3 &&
          Entry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos) {
        return std::string(Entry);
      }
    }
    return {};
  }
  std::string Rejection(const std::string& Shown) {
    // A rejection is three formatted notices in one delivery: the escaped line, the IP the server
    // reported at welcome, and the closing table.
    return Received(
        Formatted(
            R"(<html><table BORDER=5 BORDERCOLOR=RED><tr><td bgColor=yellow>Your message: <b>")" +
            Shown + R"("</b> was rejected.)") +
        Formatted(std::string("<html>Your IP : ") + Address) + Formatted("<html></table>"));
  }
};

TEST_F(ProfanityTest, ARejectedLineIsShownEscapedSendsNothingAndMovesTheFloodClock) {
  LogIn();
  ASSERT_FALSE(Word().empty());
  Platform.Ticks = 90000;
  const std::string Line = "you <b onmouseover=\"x()\">" + Word() + "</b> & co";
  ASSERT_EQ(Murmo->Send(Line), TResult::Ok);
  EXPECT_EQ(Sink.Take(), Strings{Rejection("you &lt;b onmouseover=&quot;x()&quot;&gt;" + Word() +
                                           "&lt;/b&gt; &amp; co")});
  EXPECT_TRUE(ClientWrote().empty());

  Platform.Ticks = 90100;
  ASSERT_EQ(Murmo->Send("fine"), TResult::Ok);
  // The rejection set the flood clock: 100 ms later the line is dropped, while 250 ms later it is
  // sent.
  EXPECT_TRUE(ClientWrote().empty());
  Platform.Ticks = 90250;
  ASSERT_EQ(Murmo->Send("fine"), TResult::Ok);
  EXPECT_EQ(ClientWrote(), Strings{"34:Ann,fine"});
}

// --- User list ---

TEST_F(ControlTest, AJoiningUserGivesThreeRenderingsOfTheSameList) {
  LogIn();
  ServerSends(mtClientJoined, LoginData("bob7", "Bob", "1-Silver"));
  const Strings Events = Sink.Take();
  ASSERT_EQ(Events.size(), 3u);
  // One join yields three identical list renderings.
  EXPECT_EQ(Events[0], Events[1]);
  EXPECT_EQ(Events[1], Events[2]);
  EXPECT_NE(Events[0].find("Bob"), std::string::npos);
  std::string Text;
  Murmo->GetUserListString(Text);
  // The joined user is appended after the existing entry.
  EXPECT_EQ(Text, "2,0,Ann,Gold,ann01;1,0,Bob,Silver,bob7");
}

TEST_F(ControlTest, StatusChangesRebuildAndTheListOutlivesTheConnection) {
  LogIn({LoginData("ann01", "Ann"), LoginData("bob7", "Bob")});
  ServerSends(mtAway, "bob7,1");
  Strings Events = Sink.Take();
  ASSERT_EQ(Events.size(), 1u);
  // An away change rebuilds the list with the user in a useraway cell.
  EXPECT_NE(Events[0].find(R"(<td class="useraway">Bob)"), std::string::npos);
  ServerSends(mtClientLeft, "bob7");
  Events = Sink.Take();
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].find("Bob"), std::string::npos);

  Socket().ServerCloses();
  EXPECT_EQ(Sink.Take(), Strings{Received(Formatted("disconnected."))});
  std::string Html;
  Murmo->GetUserListHTML(Html);
  // A server close shows the disconnected notice, while the last list stays readable.
  EXPECT_NE(Html.find("Ann"), std::string::npos);
}

TEST_F(ControlTest, IconAddressesApplyAtTheNextRendering) {
  LogIn({LoginData("ann01", "Ann", "1-Gold")});
  ASSERT_EQ(Murmo->SetImageIconURL("http://i/0.png\nhttp://i/1.png\n"), TResult::Ok);
  EXPECT_TRUE(Sink.Events.empty());
  std::string Html;
  Murmo->GetUserListHTML(Html);
  // Setting the addresses does not re-render the list.
  EXPECT_EQ(Html.find("http://i/1.png"), std::string::npos);
  ServerSends(mtRank, "Ann,4");
  Murmo->GetUserListHTML(Html);
  // The rank message rebuilds the list, and Ann's icon 1 now renders as the second address.
  EXPECT_NE(Html.find(R"(<img src="http://i/1.png" height=16>)"), std::string::npos);
}

}  // namespace
}  // namespace murmo::testing
