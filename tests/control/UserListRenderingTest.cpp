/*
 * Checks how a user list is turned into an HTML table and into a compact text string, and how an
 * icon list is split into lines. Load serializes each TUser with ToLoginDataString and passes the
 * joined records through ProcessClientListMsg, so the renderers see a list parsed like a server's.
 * Row builds the expected markup of one row. The Rows table pins down how IconAndLabel yields an
 * icon index and a label, and which icon address each case gets.
 */
#include "control/UserListRendering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "users/VoqClientList.h"

namespace murmo {
namespace {

struct TUser {
  std::string Name, DisplayName, IconAndLabel;
  bool Away = false;
};

// A list loaded the way the server's full list loads it, in the given order.
void Load(TVOQclientList& List, const std::vector<TUser>& Users) {
  std::string Data;
  for (const TUser& U : Users) {
    TVOQCLientItem Item;
    Item.Name = U.Name;
    Item.DisplayName = U.DisplayName;
    Item.IconAndLabel = U.IconAndLabel;
    Item.Away = U.Away;
    // The separator goes only between records, so a single user gives one record with no leading
    // ';'.
    Data += (Data.empty() ? "" : ";") + Item.ToLoginDataString();
  }
  List.ProcessClientListMsg(Data);
}

// Rows carry no closing cell or row tags, and the away flag changes only the class of the name
// cell.
std::string Row(const std::string& Address, bool Away, const std::string& Name,
                const std::string& Label) {
  return std::string("<tr>") + R"(<td class="usericon">)" + R"(<img src=")" + Address + R"(" )" +
         "height=16>" + (Away ? R"(<td class="useraway">)" : R"(<td class="user">)") + Name +
         R"(<td class="user" align=right>)" + Label;
}

// Index 2 is the last valid entry: indexes 3 and 5 render an empty address, while a missing or
// non-numeric index falls back to entry 0.
const std::vector<std::string> Icons{"http://i/0.png", "http://i/1.png", "A"};

TEST(UserListRendering, EmptyRoom) {
  TVOQclientList List;
  EXPECT_EQ(RenderUserListHTML(List, Icons), "<table width=100%></table>");
  EXPECT_EQ(RenderUserListString(List), "");
}

TEST(UserListRendering, Rows) {
  const struct {
    const char* Name;
    TUser User;
    std::string Html;
    std::string Text;
  } Rows[] = {
      {"away user with an icon",
       {"ann01", "Ann", "2-Gold", true},
       Row("A", true, "Ann", "Gold"),
       "2,1,Ann,Gold,ann01"},
      {"icon index past the list",
       {"b", "Bob", "5-Gold"},
       Row("", false, "Bob", "Gold"),
       "5,0,Bob,Gold,b"},
      {"leading dash: no index",
       {"b", "Bob", "-1"},
       Row("http://i/0.png", false, "Bob", "1"),
       ",0,Bob,1,b"},
      {"empty icon and label",
       {"b", "Bob", ""},
       Row("http://i/0.png", false, "Bob", ""),
       ",0,Bob,,b"},
      {"label cut at its dash",
       {"b", "Bob", "3-Gold-Star"},
       Row("", false, "Bob", "Gold"),
       "3,0,Bob,Gold,b"},
      {"index not a number",
       {"b", "Bob", "x-Gold"},
       Row("http://i/0.png", false, "Bob", "Gold"),
       "x,0,Bob,Gold,b"},
      {"no dash", {"b", "Bob", "1"}, Row("http://i/1.png", false, "Bob", ""), "1,0,Bob,,b"},
      // Names and labels come from other players: never markup.
      {"markup in name and label",
       {"m", "<img src=x onerror=alert(1)>", "1-<b>&'"},
       Row("http://i/1.png", false, "&lt;img src=x onerror=alert(1)&gt;", "&lt;b&gt;&amp;&#39;"),
       "1,0,<img src=x onerror=alert(1)>,<b>&',m"},
  };
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    TVOQclientList List;
    Load(List, {R.User});
    EXPECT_EQ(RenderUserListHTML(List, Icons), "<table width=100%>" + R.Html + "</table>");
    // The text form is index, away flag, display name, label and login name; "2-Gold" for an away
    // Ann gives "2,1,Ann,Gold,ann01", and a non-numeric index such as "x" is kept as written.
    EXPECT_EQ(RenderUserListString(List), R.Text);
  }
}

TEST(UserListRendering, IconAddressIsEscapedForItsAttribute) {
  TVOQclientList List;
  // The icon address is escaped too, quotes included, so it cannot end the src attribute early.
  Load(List, {{"b", "Bob", "0-x"}});
  EXPECT_EQ(RenderUserListHTML(List, {R"(http://i/"onload="alert(1)&a=<b>)"}),
            "<table width=100%>" +
                Row("http://i/&quot;onload=&quot;alert(1)&amp;a=&lt;b&gt;", false, "Bob", "x") +
                "</table>");
}

TEST(UserListRendering, RowsFollowListOrderAndRecordsJoinWithSemicolons) {
  TVOQclientList List;
  Load(List, {{"c", "Cy", "1-B"}, {"a", "Al", "0-A", true}});
  EXPECT_EQ(RenderUserListHTML(List, Icons),
            "<table width=100%>" + Row("http://i/1.png", false, "Cy", "B") +
                Row("http://i/0.png", true, "Al", "A") + "</table>");
  EXPECT_EQ(RenderUserListString(List), "1,0,Cy,B,c;0,1,Al,A,a");
}

TEST(UserListRendering, IconLines) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitIconLines(""), Lines{});
  EXPECT_EQ(SplitIconLines("a"), Lines{"a"});
  // Lines end at "\r\n", "\r" or "\n"; a final terminator adds no empty line, but a blank line
  // between two others is kept.
  EXPECT_EQ(SplitIconLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitIconLines("a\n"), Lines{"a"});
  EXPECT_EQ(SplitIconLines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(SplitIconLines("\n"), Lines{""});
  EXPECT_EQ(SplitIconLines(" a \r\n"), Lines{" a "});
  // The explicit length of 7 keeps the embedded NUL, and splitting stops there, so "c" and "d" are
  // dropped.
  EXPECT_EQ(SplitIconLines(std::string("a\nb\0c\nd", 7)), (Lines{"a", "b"}));
}

TEST(EscapeHTML, EveryMarkupCharacter) {
  EXPECT_EQ(EscapeHTML(R"(<a href="x">&'</a>)"),
            "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(EscapeHTML("plain text"), "plain text");
}

}  // namespace
}  // namespace murmo
