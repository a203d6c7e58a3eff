/*
 * Drives TChatHandler by capturing every fragment it passes to OnOutput, then compares them,
 * singly or joined, with HTML built by the small span, link and emoticon helpers below.
 * AddChatLine formats one line in a given font slot; DisplayMessage decodes a TVOQMessage by type
 * into such lines; NotifyUserInChat and NotifyPrivateInChat print in the server and private slots.
 * Before each test the fixture resets the rotating log and binds a local user, which gives the
 * handler fresh options whose slots choose the span class. Cases cover word splitting, colons and
 * emoticon codes, links, mail words, html sections, escaping of other players' text, reentrancy
 * and exceptions thrown from output.
 */
#include "presentation/ChatHandler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/VOQMessage.h"
#include "support/VOQLog.h"
#include "users/VOQLocalUser.h"

namespace murmo {
namespace {

// The double space before align and the trailing space inside the tag are part of the handler's
// output and must match byte for byte.
std::string Emoticon(const std::string& Id) {
  return "<img src=\"http://localhost/ug/emoticon.php?id=" + Id + "\"  align=middle >";
}
// Each word the handler emits is one such span, and the word keeps a trailing space inside it, as
// the expected strings below show.
std::string Span(const std::string& Class, const std::string& Text) {
  return "<span class=\"" + Class + "\">" + Text + "</span>";
}
std::string Server(const std::string& Text) {
  return Span("server", Text);
}
std::string Regular(const std::string& Text) {
  return Span("regular", Text);
}
std::string Private(const std::string& Text) {
  return Span("private", Text);
}
std::string Action(const std::string& Text) {
  return Span("action", Text);
}
// A link carries target _new, the odd "class =" spacing, and a space after the closing anchor in
// place of the word's usual trailing space.
std::string Link(const std::string& Href, const std::string& Text) {
  return "<a href=\"" + Href + "\" target=\"_new\" class =\"url\" >" + Text + "</a> ";
}
// A mail word is used unchanged as both the mailto target and the link text.
std::string Mail(const std::string& Word) {
  return "<a href=\"mailto:" + Word + "\" class =\"url\" >" + Word + "</a> ";
}
// Joining lets a case compare the whole output without depending on where the handler cut it into
// fragments.
std::string Join(const std::vector<std::string>& Parts) {
  std::string Text;
  for (const std::string& Part : Parts) Text += Part;
  return Text;
}

class ChatHandlerTest : public ::testing::Test {
 protected:
  // Resetting the log makes RotatingLogLines count from zero in each test; SetLocalUser also
  // replaces Options, as the SetLocalUser test shows.
  void SetUp() override {
    ResetRotatingLog();
    User.DisplayName = "Alice";
    Handler.SetLocalUser(User);
    Handler.OnOutput = [this](const std::string& Fragment) { Fragments.push_back(Fragment); };
  }

  // Clearing first leaves only this line's fragments; Slot is the font record whose identity
  // decides the span class.
  std::vector<std::string> Line(const std::string& Text, TFontRecord& Slot) {
    Fragments.clear();
    Handler.AddChatLine(Text, Slot);
    return Fragments;
  }
  // Builds a message of the given type and returns the joined output of DisplayMessage for it.
  std::string Display(uint8_t Type, const std::string& Data) {
    TVOQMessage Msg;
    Msg.MessageType = Type;
    Msg.Data = Data;
    Fragments.clear();
    Handler.DisplayMessage(Msg);
    return Join(Fragments);
  }
  // The handler owns Options and SetLocalUser swaps in a new object, so a reference from here must
  // not be kept across that call.
  TChatOptions& Options() { return *Handler.Options; }

  TVOQLocalUser User;
  TChatHandler Handler;
  std::vector<std::string> Fragments;
};

// ":)" ends the word before it, so "hi " is followed by an empty span, the image, and a one-space
// span before "see "; the line then ends with "<br>".
TEST_F(ChatHandlerTest, WorkedExamplesFragmentByFragment) {
  EXPECT_EQ(Line("hi :) see", *Options().serverFont),
            (std::vector<std::string>{Server("hi "), Server(""), Emoticon("29"), Server(" "),
                                      Server("see "), "<br>"}));

  // A "Name,text" chat line puts the sender in a chatname span nested in a regular one, then ": ",
  // then one span per word.
  EXPECT_EQ(Display(mtChatLine, "Bob,hi there"),
            "<span class=\"regular\"><span class=\"chatname\">Bob</span></span><span "
            "class=\"regular\">: </span>"
            "<span class=\"regular\">hi </span><span class=\"regular\">there </span><br>");
  // The nested name span reaches OnOutput in two pieces, cut after "<span ", so a consumer cannot
  // assume one fragment per element.
  ASSERT_GE(Fragments.size(), 3u);
  EXPECT_EQ(Fragments[1], "<span ");
  EXPECT_EQ(Fragments[2], "class=\"chatname\">Bob</span>");
}

struct TLineCase {
  const char* Name;
  std::string Text;
  std::string Expected;  // the fragments joined, formatted with the server slot
};

// Each expected string is the joined fragments of one line in the server slot; a failure names its
// case.
TEST_F(ChatHandlerTest, LineCases) {
  // Emoticon ids are HexEncode of the code text, as the HexEncode test shows for ")" giving "29".
  const std::string Smile = "736D696C65";
  // Colons beside digits stay, a doubled colon shows one, and a trailing one is dropped; an
  // upper-case scheme comes out as "HTtp", a word with only four characters after "@" stays text,
  // and an empty line produces nothing, not even "<br>".
  const TLineCase Cases[] = {
      {"time keeps its colon", "12:30", Server("12:30 ") + "<br>"},
      {"letter code", "a:b", Server("a") + Emoticon("62") + Server(" ") + "<br>"},
      {"lone code", ":smile:", Server("") + Emoticon(Smile) + Server(" ") + "<br>"},
      {"code before a space keeps the protected colon", "x :smile: y",
       Server("x ") + Server("") + Emoticon(Smile + "434F4C4F4E43484152") + Server(" ") +
           Server("y ") + "<br>"},
      {"colon at the end vanishes", "hello:", Server("hello") + Server(" ") + "<br>"},
      {"two colons show one", "a::b", Server("a:b ") + "<br>"},
      {"colons next to digits on either side", "x:1:y b:2",
       Server("x:1:y ") + Server("b:2 ") + "<br>"},
      {"three colons", "a:::b", Server("a:") + Emoticon("62") + Server(" ") + "<br>"},
      {"lone colon at the end", "y :", Server("y ") + Server("") + Server(" ") + "<br>"},
      {"typed placeholder shows a colon", "COLONCHAR colonchar",
       Server(": ") + Server(": ") + "<br>"},
      {"other schemes are text", "ftp://h/f", Server("ftp:&frasl;&frasl;h&frasl;f ") + "<br>"},
      {"web address", "see http://x.com/a",
       Server("see ") + Link("http://x.com/a", "http://x.com/a") + "<br>"},
      {"capital scheme comes out half lower case", "HTTP://X.COM",
       Link("HTtp://X.COM", "HTtp://X.COM") + "<br>"},
      {"www gets a scheme", "WWW.X.COM", Link("http://WWW.X.COM", "WWW.X.COM") + "<br>"},
      {"port number", "www.x.com:8080/p",
       Link("http://www.x.com:8080/p", "www.x.com:8080/p") + "<br>"},
      {"four characters after the at sign are text", "bob@abcd", Server("bob@abcd ") + "<br>"},
      {"mail address", "bob@ab.com", Mail("bob@ab.com") + "<br>"},
      {"mail link carries the whole word", "(bob@mail.org)", Mail("(bob@mail.org)") + "<br>"},
      {"html section", "<HTML><b>bold</b></HTML> after",
       "<span class=\"regular\"><b>bold</b></span>" + Server("after ") + "<br>"},
      {"unterminated section", "<html>x y", "<span class=\"regular\">x y </span><br>"},
      {"lone end of section", "</html> z", "</span>" + Server("z ") + "<br>"},
      {"escaping", "a&b \"q\" <i> 'x' 1/2",
       Server("a&amp;b ") + Server("&quot;q&quot; ") + Server("&lt;i&gt; ") + Server("'x' ") +
           Server("1&frasl;2 ") + "<br>"},
      {"empty words are skipped", " a  b ", Server("a ") + Server("b ") + "<br>"},
      {"highlight marker is removed", "OP-HIGHLIGHT-COLOR hi", Server("hi ") + "<br>"},
      {"empty line", "", ""},
      // https addresses are links too, with no scheme added.
      {"https link", "https://x.com/a?b=1",
       Link("https://x.com/a?b=1", "https://x.com/a?b=1") + "<br>"},
      {"capital https", "HTTPS://X", Link("HTtps://X", "HTtps://X") + "<br>"},
      // A link word never leaves its attribute or its element.
      {"quote in a link", "www.x.com/\"onmouseover=alert(1)",
       Link("http://www.x.com/&quot;onmouseover=alert(1)", "www.x.com/&quot;onmouseover=alert(1)") +
           "<br>"},
      {"markup in a link", "http://x/<script>a&b",
       Link("http://x/&lt;script&gt;a&amp;b", "http://x/&lt;script&gt;a&amp;b") + "<br>"},
      {"quote in a mail word", "a\"b@cdefg.com", Mail("a&quot;b@cdefg.com") + "<br>"},
  };
  for (const TLineCase& Case : Cases)
    EXPECT_EQ(Join(Line(Case.Text, *Options().serverFont)), Case.Expected) << Case.Name;
}

// The class follows which Options slot object is passed, not its contents: a default record still
// gets "regular", as do the spare and notice slots.
TEST_F(ChatHandlerTest, SlotIdentityChoosesTheClass) {
  EXPECT_EQ(Handler.SpanForFont(*Options().regularFont), "<span class=\"regular\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().privateFont), "<span class=\"private\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().serverFont), "<span class=\"server\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().actionFont), "<span class=\"action\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().spareFont), "<span class=\"regular\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().noticeFont), "<span class=\"regular\">");
  EXPECT_EQ(Handler.SpanForFont(*Options().urlFont), "<span class=\"url\">");
  const TFontRecord Stranger;
  EXPECT_EQ(Handler.SpanForFont(Stranger), "<span class=\"regular\">");
  // The section is always regular, whatever the line's slot.
  EXPECT_EQ(Join(Line("<html>b</html>", *Options().actionFont)),
            "<span class=\"regular\">b</span><br>");
}

// HexEncode writes each byte as two upper-case hex digits, bytes above 0x7F included;
// SetEmoticonHost changes only the host in the image URL, and a new handler defaults to localhost.
TEST_F(ChatHandlerTest, HexAndEmoticonHost) {
  EXPECT_EQ(TChatHandler::HexEncode("\xAB\x01 z"), "AB01207A");
  Handler.SetEmoticonHost("games.example.net");
  EXPECT_EQ(Handler.EmoticonTag(")"),
            "<img src=\"http://games.example.net/ug/emoticon.php?id=29\"  align=middle >");
  EXPECT_EQ(TChatHandler().EmoticonHost(), "localhost");
}

// The text is both logged under "TChatHandler.NotifyUserInChat:" and printed in the server slot;
// an html section in it passes through raw inside a regular span.
TEST_F(ChatHandlerTest, NotifyUserInChatTracesAndShowsInServerStyle) {
  Fragments.clear();
  Handler.NotifyUserInChat("Connected.");
  EXPECT_EQ(Join(Fragments), Server("Connected. ") + "<br>");
  EXPECT_EQ(RotatingLogLines(),
            std::vector<std::string>{"0:TChatHandler.NotifyUserInChat:Connected."});

  Fragments.clear();
  Handler.NotifyUserInChat("<html><hr></html>Connecting to chat...");
  EXPECT_EQ(Join(Fragments), "<span class=\"regular\"><hr></span>" + Server("Connecting ") +
                                 Server("to ") + Server("chat... ") + "<br>");
}

// With the server slot reset, or on a handler that never got SetLocalUser and so has no Options,
// the text is only logged, followed by a line naming what was missing; nothing reaches OnOutput.
TEST_F(ChatHandlerTest, NotifyUserInChatWithoutOptionsOrServerSlotOnlyTraces) {
  Options().serverFont.reset();
  Fragments.clear();
  Handler.NotifyUserInChat("a");
  TChatHandler Bare;
  Bare.OnOutput = Handler.OnOutput;
  Bare.NotifyUserInChat("b");
  EXPECT_TRUE(Fragments.empty());
  EXPECT_EQ(
      RotatingLogLines(),
      (std::vector<std::string>{"0:TChatHandler.NotifyUserInChat:a", "1:Options.serverFont = nil.",
                                "2:TChatHandler.NotifyUserInChat:b", "3:Options = nil."}));
}

// The doubled colon after "Bob" shows as one, so a literal colon after a name is written "::".
TEST_F(ChatHandlerTest, NotifyPrivateInChatUsesThePrivateStyle) {
  Fragments.clear();
  Handler.NotifyPrivateInChat("To Bob:: hi");
  EXPECT_EQ(Join(Fragments), Private("To ") + Private("Bob: ") + Private("hi ") + "<br>");
}

// Each SetLocalUser call allocates new Options, clears Busy and stores a pointer to the user,
// which must therefore outlive its use; the options' registry key is built from the host
// executable's directory with each backslash turned into "|".
TEST_F(ChatHandlerTest, SetLocalUserGivesFreshOptionsAndClearsBusy) {
  const TChatOptions* First = Handler.Options.get();
  Handler.Busy = true;
  Handler.SetHostExecutablePath("C:\\Apps\\browser.exe");
  Handler.SetLocalUser(User);
  EXPECT_NE(Handler.Options.get(), First);
  EXPECT_FALSE(Handler.Busy);
  EXPECT_EQ(Handler.LocalUser, &User);
  EXPECT_EQ(Handler.Options->RegistryKey, "\\Software\\NorvaneOnline\\C:|Apps|\\ChatOptions");
}

struct TMessageCase {
  const char* Name;
  uint8_t Type;
  std::string Data;
  std::string Expected;
};

// Private data is "name,number,text": the middle field is dropped and later commas stay in the
// text, and "name,text" with one comma also works; a "<warn>" text shows only its body, and types
// like mtClientList, or empty data, show nothing.
TEST_F(ChatHandlerTest, MessageTypes) {
  const TMessageCase Cases[] = {
      {"public line without a name", mtChatLine, ",hi", Regular("hi ") + "<br>"},
      {"public line without a comma", mtChatLine, "hi", Regular("hi ") + "<br>"},
      {"muted", mtMuted, "Bob,x",
       Server("Bob ") + Server("has ") + Server("been ") + Server("muted. ") + "<br>"},
      {"private", mtPrivateMessage, "Bob,17,hello, you",
       Private("From ") + Private("Bob: ") + Private("hello, ") + Private("you ") + "<br>"},
      {"private with one comma", mtPrivateMessage, "Bob,hello",
       Private("From ") + Private("Bob: ") + Private("hello ") + "<br>"},
      {"action", mtAction, "Bob,waves hi",
       Action("*Bob ") + Action("waves ") + Action("hi ") + "<br>"},
      {"server notice keeps its section", mtServerNotice, "<html><b>x</b></html> y",
       "<span class=\"regular\"><b>x</b></span>" + Server("y ") + "<br>"},
      {"notice", mtNotice, "note, this", Regular("note, ") + Regular("this ") + "<br>"},
      {"warning to a player", mtPrivateMessage, "Mod,1,<warn>stop that",
       Private("stop ") + Private("that ") + "<br>"},
      {"other types show nothing", mtClientList, "Bob,hi", ""},
      {"empty text shows nothing", mtServerNotice, "", ""},
  };
  for (const TMessageCase& Case : Cases)
    EXPECT_EQ(Display(Case.Type, Case.Data), Case.Expected) << Case.Name;
}

// When the local user's display name is "Server", "<warn>" is not handled specially: the line is
// an ordinary private message with the tag escaped.
TEST_F(ChatHandlerTest, WarningToTheServerUserIsAnOrdinaryPrivateLine) {
  User.DisplayName = "Server";
  EXPECT_EQ(Display(mtPrivateMessage, "Mod,1,<warn>stop that"),
            Private("From ") + Private("Mod: ") + Private("&lt;warn&gt;stop ") + Private("that ") +
                "<br>");
}

// Items are "^"-separated; the "n" text becomes Notice and is shown in the server slot with its
// html section intact, Flag4 ends up set, and the "#" in the last item reads back as "^".
TEST_F(ChatHandlerTest, ChannelConfigIsStoredAndItsNoticeShown) {
  EXPECT_EQ(Display(mtChannelConfig,
                    "a:0^n:Welcome <html><i>all</i></html>^c^d^e:1^f^g^h^i^j^k:3^l^m:a#b"),
            Server("Welcome ") + "<span class=\"regular\"><i>all</i></span><br>");
  EXPECT_EQ(Handler.ChannelConfig.Notice, "Welcome <html><i>all</i></html>");
  EXPECT_TRUE(Handler.ChannelConfig.Flag4);
  EXPECT_EQ(Handler.ChannelConfig.Text12, "a^b");
}

// Text other players typed never becomes markup in the page.
TEST_F(ChatHandlerTest, PlayerTextCannotOpenAnHtmlSection) {
  // Another player's "<html>" tag, in any letter case, is turned into "h.t.m.l." and escaped, so
  // it cannot open a raw section.
  EXPECT_EQ(Display(mtChatLine, "Bob,<HTML><script>alert(1)</script></HTML>"),
            "<span class=\"regular\"><span class=\"chatname\">Bob</span></span>" + Regular(": ") +
                Regular("&lt;h.t.m.l.&gt;&lt;script&gt;alert(1)&lt;&frasl;script&gt;&lt;&frasl;h.t."
                        "m.l.&gt; ") +
                "<br>");
  // A stray closing tag from a player is escaped too, unlike server text where "</html>" emits a
  // raw "</span>".
  EXPECT_EQ(Display(mtChatLine, ",</html><b>x</b>"),
            Regular("&lt;&frasl;h.t.m.l.&gt;&lt;b&gt;x&lt;&frasl;b&gt; ") + "<br>");

  // In names and texts of muted, private, warning and action messages, an injected image tag must
  // appear only in escaped form.
  const TMessageCase Attacks[] = {
      {"muted name", mtMuted, "<Html><img src=x onerror=alert(1)></hTml>,", ""},
      {"private name", mtPrivateMessage, "<html><img src=x onerror=alert(1)>,1,hi", ""},
      {"private text", mtPrivateMessage, "Bob,1,<html><img src=x onerror=alert(1)></html>", ""},
      {"warning text", mtPrivateMessage, "Bob,1,<warn><html><img src=x onerror=alert(1)></html>",
       ""},
      {"action name", mtAction, "<html><img src=x onerror=alert(1)>,waves", ""},
      {"action text", mtAction, "Bob,<html><img src=x onerror=alert(1)></html>", ""},
  };
  for (const TMessageCase& Attack : Attacks) {
    const std::string Shown = Display(Attack.Type, Attack.Data);
    EXPECT_EQ(Shown.find("<img src=x"), std::string::npos) << Attack.Name << ": " << Shown;
    EXPECT_NE(Shown.find("&lt;img"), std::string::npos) << Attack.Name << ": " << Shown;
  }
}

// The sender name is escaped even inside the chatname span, quotes, ampersands and a closing span
// tag included, so it cannot end the nested spans early.
TEST_F(ChatHandlerTest, SenderNameIsEscapedInsideTheNameSection) {
  EXPECT_EQ(Display(mtChatLine, "<img src=x onerror=alert(1)>,hi"),
            "<span class=\"regular\"><span class=\"chatname\">&lt;img src=x "
            "onerror=alert(1)&gt;</span></span>" +
                Regular(": ") + Regular("hi ") + "<br>");
  EXPECT_EQ(Display(mtChatLine, "a\"&</span>,hi"),
            "<span class=\"regular\"><span "
            "class=\"chatname\">a&quot;&amp;&lt;&frasl;span&gt;</span></span>" +
                Regular(": ") + Regular("hi ") + "<br>");
}

// A line asked for while the handler is still writing output is dropped, not nested: only the
// outer line appears and Busy is false afterwards.
TEST_F(ChatHandlerTest, LineAskedForFromInsideOutputIsDropped) {
  int Nested = 0;
  Handler.OnOutput = [&](const std::string& Fragment) {
    Fragments.push_back(Fragment);
    // The counter lets only the first fragment start a nested call, so the handler cannot recurse
    // without end.
    if (Nested++ == 0) Handler.NotifyUserInChat("inner");
  };
  Fragments.clear();
  Handler.AddChatLine("outer line", *Options().serverFont);
  EXPECT_EQ(Join(Fragments), Server("outer ") + Server("line ") + "<br>");
  EXPECT_FALSE(Handler.Busy);
}

// When OnOutput throws, the exception reaches the caller, yet Busy is cleared and the colour the
// highlight marker changed is put back, so later lines still print.
TEST_F(ChatHandlerTest, BusyIsClearedWhenOutputThrows) {
  Options().serverFont->Color = 7;
  Handler.OnOutput = [](const std::string&) { throw std::runtime_error("page failed"); };
  EXPECT_THROW(Handler.AddChatLine("OP-HIGHLIGHT-COLOR boom", *Options().serverFont),
               std::runtime_error);
  EXPECT_FALSE(Handler.Busy);
  EXPECT_EQ(Options().serverFont->Color, 7u);
  EXPECT_NO_THROW(Handler.NotifyUserInChat("still quiet"));
  EXPECT_FALSE(Handler.Busy);

  Handler.OnOutput = [this](const std::string& Fragment) { Fragments.push_back(Fragment); };
  EXPECT_EQ(Join(Line("next", *Options().serverFont)), Server("next ") + "<br>");
}

// The highlight marker sets the slot's Color to 255 for every fragment of its line, here the spans
// for "a " and "b " and the "<br>", then restores the old colour; a plain line sees only the
// slot's own colour.
TEST_F(ChatHandlerTest, HighlightSetsTheSlotColourWhileFormatting) {
  TFontRecord& Slot = *Options().regularFont;
  Slot.Color = 0x00FF00;
  std::vector<uint32_t> Seen;
  Handler.OnOutput = [&](const std::string&) { Seen.push_back(Slot.Color); };
  Handler.AddChatLine("a OP-HIGHLIGHT-COLOR b", Slot);
  EXPECT_EQ(Seen, std::vector<uint32_t>(3, 255u));
  EXPECT_EQ(Slot.Color, 0x00FF00u);

  Seen.clear();
  Handler.AddChatLine("plain", Slot);
  EXPECT_EQ(Seen, std::vector<uint32_t>(2, 0x00FF00u));
}

}  // namespace
}  // namespace murmo
