/*
 * Tests TVOQclientList, which holds TVOQCLientItem objects built from ';'-joined login strings and
 * updates them from join, leave, avatar, rank and status messages. A fixture wires all six list
 * events to record strings, so each test can assert both the resulting order and exactly which
 * events fired, in sequence. Helpers build login strings from a small TUser record, and Names
 * checks that ListIndex matches each slot. The sort tests check Sort's result against a
 * step-by-step reading of its comparison over shuffled inputs.
 */
#include "users/VoqClientList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/VOQAssert.h"
#include "testkit/FailureText.h"

namespace murmo {
namespace {

struct TUser {
  std::string Name, DisplayName, RoleTag = {};
  bool Starred = false;
  int32_t Position = -1;
};

// Test data goes through ToLoginDataString, so it obeys the writer's refusal rules; a name holding
// ',' or ';' would throw here.
std::string Login(const TUser& User) {
  TVOQCLientItem Item;
  Item.Name = User.Name;
  Item.DisplayName = User.DisplayName;
  Item.RoleTag = User.RoleTag;
  Item.Starred = User.Starred;
  Item.Position = User.Position;
  return Item.ToLoginDataString();
}

std::string ListData(const std::vector<TUser>& Users) {
  std::string Data;
  // Every login string is followed by ';', the last included, so an empty user list gives an empty
  // message.
  for (const TUser& User : Users) Data += Login(User) + ";";
  return Data;
}

// A list whose six events are recorded as "Event:name" ("Event:-" for no item).
class ClientListTest : public ::testing::Test {
 protected:
  ClientListTest() {
    // OnListLoaded carries no item, so it is set here rather than through Record.
    List.OnListLoaded = [this](TVOQclientList& Sender) {
      EXPECT_EQ(&Sender, &List);
      Events.push_back("ListLoaded");
    };
    Record(List.OnClientAdded, "Added");
    Record(List.OnClientRemoved, "Removed");
    Record(List.OnAvatarChanged, "Avatar");
    Record(List.OnRankChanged, "Rank");
    Record(List.OnStatusChanged, "Status");
  }

  void Record(TVOQclientList::TItemEvent& Slot, std::string Event) {
    Slot = [this, Event](TVOQclientList& Sender, TVOQCLientItem* Item) {
      EXPECT_EQ(&Sender, &List);
      Events.push_back(Event + ":" + (Item ? Item->Name : "-"));
    };
  }

  void Load(const std::vector<TUser>& Users) {
    List.ProcessClientListMsg(ListData(Users));
    // Events from loading are cleared, so tests see only what their own call fires.
    Events.clear();
  }

  // Names in list order; also checks ListIndex against the position.
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (int32_t Index = 0; Index < List.Count(); ++Index) {
      EXPECT_EQ(List.Items(Index)->ListIndex, Index);
      Out.push_back(List.Items(Index)->Name);
    }
    return Out;
  }

  TVOQclientList List;
  std::vector<std::string> Events;
};

using Strings = std::vector<std::string>;

TEST_F(ClientListTest, ListMessageReplacesUsers) {
  Load({{"old", "Old"}});
  List.ProcessClientListMsg(ListData({{"a", "A", "", false, 7}, {"b", "B"}, {"c", "C"}}));
  EXPECT_EQ(Names(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(List.Items(0)->Position, 7);  // Position comes from the login data here
  EXPECT_EQ(List.Items(1)->Position, -1);
  EXPECT_EQ(Events, (Strings{"ListLoaded"}));

  Events.clear();
  // An empty message still clears the list and fires ListLoaded.
  List.ProcessClientListMsg("");
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(Events, (Strings{"ListLoaded"}));
}

// Users before "bad" stay in the list and c after it never arrives. ListLoaded is not fired,
// because the exception leaves ProcessClientListMsg first.
TEST_F(ClientListTest, FailingListPieceKeepsEarlierUsersAndFiresNothing) {
  const std::string Data =
      Login({"a", "A"}) + ";" + Login({"b", "B"}) + ";bad;" + Login({"c", "C"});
  EXPECT_EQ(
      test::FailureText([&] { List.ProcessClientListMsg(Data); }),
      "length of LoginData is not 15 in TVOQCLientItem.SetFromLoginDataString\nLoginData:bad");
  EXPECT_EQ(Names(), (Strings{"a", "b"}));
  EXPECT_TRUE(Events.empty());
}

TEST_F(ClientListTest, JoinAppendsAndFiresThreeEvents) {
  Load({{"a", "A"}, {"b", "B"}});
  // Position 9 from the login data is replaced by the slot index, 2 for the third user, unlike a
  // full list load, which keeps it.
  List.ProcessClientJoinedMsg(Login({"c", "C", "", false, 9}));
  EXPECT_EQ(Names(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(List.Items(2)->Position, 2);
  // A join fires Added, then Avatar and Rank for the same user, in that order.
  EXPECT_EQ(Events, (Strings{"Added:c", "Avatar:c", "Rank:c"}));
}

// On a duplicate Name, the first item is kept with its DisplayName untouched and no event fires.
// Names compare exactly.
TEST_F(ClientListTest, JoinWithAKnownNameChangesNothing) {
  Load({{"a", "A"}, {"b", "B"}});
  List.ProcessClientJoinedMsg(Login({"a", "Other"}));
  EXPECT_EQ(Names(), (Strings{"a", "b"}));
  EXPECT_EQ(List.Items(0)->DisplayName, "A");
  EXPECT_TRUE(Events.empty());
}

TEST_F(ClientListTest, JoinStopsEventsWhenAHandlerRemovesTheNewUser) {
  List.OnClientAdded = [this](TVOQclientList&, TVOQCLientItem*) {
    Events.push_back("Added");
    // Clearing inside OnClientAdded removes the new item, and the list then stops before raising
    // Avatar and Rank for it.
    List.Clear();
  };
  List.ProcessClientJoinedMsg(Login({"a", "A"}));
  EXPECT_EQ(Events, (Strings{"Added"}));
}

TEST_F(ClientListTest, LeaveRemovesAndRenumbers) {
  Load({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}});
  // An unknown name is ignored without an event.
  List.ProcessClientLeftMsg("nobody");
  EXPECT_EQ(List.Count(), 4);
  EXPECT_TRUE(Events.empty());

  List.OnClientRemoved = [this](TVOQclientList&, TVOQCLientItem* Item) {
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(Item->Name, "b");
    EXPECT_EQ(List.FindByName("b"), nullptr);  // already out of the list
    Events.push_back("Removed:b");
  };
  List.ProcessClientLeftMsg("b");
  EXPECT_EQ(Names(), (Strings{"a", "c", "d"}));
  // Positions are renumbered to the new slots after the removal.
  for (int32_t Index = 0; Index < List.Count(); ++Index)
    EXPECT_EQ(List.Items(Index)->Position, Index);
  EXPECT_EQ(Events, (Strings{"Removed:b"}));
}

// Avatar and status messages find users by Name, and rank messages by DisplayName with exact case.
// When no user matches, the event still fires with a null item and nothing changes.
TEST_F(ClientListTest, UpdateMessagesFindTheirUserOrFireWithNone) {
  // "ann" is shown as "Annie"; "x" is shown as "ann".
  const struct {
    void (TVOQclientList::*Operation)(std::string_view);
    const char* Data;
    const char* Event;
    std::function<void(TVOQclientList&)> Check;
  } Cases[] = {
      {&TVOQclientList::ProcessAvatarMsg, "ann,B,pic", "Avatar:ann",
       [](auto& L) { EXPECT_EQ(L.FindByName("ann")->Avatar, "pic"); }},
      {&TVOQclientList::ProcessAvatarMsg, "zed,B,pic", "Avatar:-",
       [](auto& L) { EXPECT_EQ(L.FindByName("ann")->Avatar, ""); }},
      {&TVOQclientList::ProcessRankMsg, "ann,12", "Rank:x",
       [](auto& L) {
         EXPECT_EQ(L.FindByName("x")->Rank, "12");
         EXPECT_EQ(L.FindByName("ann")->Rank, "");
       }},
      {&TVOQclientList::ProcessRankMsg, "Annie,3", "Rank:ann",
       [](auto& L) { EXPECT_EQ(L.FindByName("ann")->Rank, "3"); }},
      {&TVOQclientList::ProcessRankMsg, "ANNIE,3", "Rank:-",
       [](auto& L) { EXPECT_EQ(L.FindByName("ann")->Rank, ""); }},
      {&TVOQclientList::ProcessClientStatusMsg, "ann,1", "Status:ann",
       [](auto& L) { EXPECT_TRUE(L.FindByName("ann")->Away); }},
      {&TVOQclientList::ProcessClientStatusMsg, "Annie,1", "Status:-",
       [](auto& L) { EXPECT_FALSE(L.FindByName("ann")->Away); }},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Data);
    // The list is reloaded each round, so a case cannot see the previous one's changes.
    Load({{"ann", "Annie"}, {"x", "ann"}});
    (List.*Case.Operation)(Case.Data);
    EXPECT_EQ(Events, (Strings{Case.Event}));
    Case.Check(List);
  }
}

// Strings of two characters or fewer fail the length check; longer ones without a comma fail as an
// invalid message. So "a," fails on length although it holds a comma.
TEST_F(ClientListTest, UpdateMessageFailures) {
  const struct {
    void (TVOQclientList::*Operation)(std::string_view);
    const char* Data;
    const char* Text;
  } Cases[] = {
      {&TVOQclientList::ProcessAvatarMsg, "a,",
       "Invalid message length in TVOQclientList.ProcessAvatarMsg"},
      {&TVOQclientList::ProcessAvatarMsg, "",
       "Invalid message length in TVOQclientList.ProcessAvatarMsg"},
      {&TVOQclientList::ProcessAvatarMsg, "ann",
       "Invalid message sent to TVOQclientList.ProcessAvatarMsg"},
      {&TVOQclientList::ProcessRankMsg, "ab",
       "Invalid message length in TVOQclientList.ProcessRankMsg"},
      {&TVOQclientList::ProcessRankMsg, "Annie",
       "Invalid message sent to TVOQclientList.ProcessRankMsg"},
      {&TVOQclientList::ProcessClientStatusMsg, "a1",
       "Invalid message length in TVOQclientList.ProcessClientStatusMsg"},
      {&TVOQclientList::ProcessClientStatusMsg, "ann",
       "Invalid message sent to TVOQclientList.ProcessClientStatusMsg"},
      // The item's own failures reach the caller and no event fires.
      {&TVOQclientList::ProcessAvatarMsg, "ann,Q,pic",
       "UnRecognized Avatar Type in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQclientList::ProcessRankMsg, "Annie,1,2",
       "length of MsgData is not 2 in TVOQCLientItem.SetRankFromString"},
      {&TVOQclientList::ProcessClientStatusMsg, "ann,",
       "length of MsgData is not 2 in TVOQCLientItem.SetStatusFromString"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Data);
    Load({{"ann", "Annie"}});
    EXPECT_EQ(test::FailureText([&] { (List.*Case.Operation)(Case.Data); }), Case.Text);
    // No event fires on any failure, including those the item throws after the user was found.
    EXPECT_TRUE(Events.empty());
  }
}

// FindByName and FindByDisplayName compare exactly, case included. Items returns nullptr for any
// index outside 0 to Count() - 1, and also after Clear.
TEST_F(ClientListTest, LookUpsAndIndexBounds) {
  Load({{"ann", "Annie"}, {"bob", "annie"}, {"eve", "\xE9ve"}});
  EXPECT_EQ(List.FindByName("bob"), List.Items(1));
  EXPECT_EQ(List.FindByName("BOB"), nullptr);
  EXPECT_EQ(List.FindByDisplayName("annie"), List.Items(1));
  EXPECT_EQ(List.FindByDisplayNameIgnoreCase("aNNIE"), List.Items(0));  // the first match
  // The non-ASCII byte is compared as it stands while the ASCII letters after it fold, so this
  // search still matches.
  EXPECT_EQ(List.FindByDisplayNameIgnoreCase("\xE9VE"), List.Items(2));
  EXPECT_EQ(List.FindByDisplayNameIgnoreCase("\xC9VE"), nullptr);  // only a-z fold
  EXPECT_EQ(List.Items(-1), nullptr);
  EXPECT_EQ(List.Items(List.Count()), nullptr);
  EXPECT_NE(List.Items(List.Count() - 1), nullptr);
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(List.Items(0), nullptr);
}

// The comparison as its steps read, used to check the order Sort produces.
int StepComparison(const TVOQCLientItem& A, const TVOQCLientItem& B) {
  const int Names = std::strcoll(A.DisplayName.c_str(), B.DisplayName.c_str());
  int R = Names;
  if (A.Starred && !B.Starred) R = -1;
  if (B.Starred && !A.Starred) R = 1;
  if (A.Starred && B.Starred) R = 0;
  // The search is case-sensitive and needs the two letters together, so "td" and "T D" do not
  // count.
  const bool ATD = A.RoleTag.find("TD") != std::string::npos;
  const bool BTD = B.RoleTag.find("TD") != std::string::npos;
  if (ATD && !BTD) R = -1;
  if (BTD && !ATD) R = 1;
  if (ATD && BTD) R = 0;
  if (R == 0) R = Names;
  return R;
}

TEST_F(ClientListTest, SortPutsTDThenStarredThenTheRest) {
  Load({{"zed", "Zed", "", true}, {"amy", "amy"}, {"bob", "Bob", "xTDx"}, {"carl", "Carl"}});
  List.Sort();
  Strings Rest = {"amy", "carl"};
  // The order of the two plain users depends on the locale's collation, so the expected order is
  // taken from strcoll instead of assuming lowercase sorts first.
  if (std::strcoll("amy", "Carl") > 0) std::swap(Rest[0], Rest[1]);
  EXPECT_EQ(Names(), (Strings{"bob", "zed", Rest[0], Rest[1]}));
  for (int32_t Index = 0; Index < List.Count(); ++Index)
    EXPECT_EQ(List.Items(Index)->Position, Index);
}

TEST_F(ClientListTest, SortOrdersShuffledInputsWithTies) {
  const std::vector<TUser> Users = {
      {"t1", "Mia", "TD", true},
      {"t2", "Abe", "xxTD"},
      {"t3", "Mia", "TD"},
      {"t4", "mia", "TDTD"},
      {"s1", "Zoe", "", true},
      {"s2", "Abe", "td", true},
      {"s3", "Zoe", "", true},
      {"p1", "Abe"},
      {"p2", "abe", "T D"},
      {"p3", "Mia"},
      {"p4", ""},
      {"p5", "Abe"},
      {"p6", "_x"},
      {"s4", "", "", true},
      {"t5", "Zed", "TD", true},
  };
  // A fixed seed gives the same fifty shuffles on every run.
  std::mt19937 Random(12345);
  std::vector<std::string> FirstOrder;
  for (int Round = 0; Round < 50; ++Round) {
    std::vector<TUser> Shuffled = Users;
    std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
    Load(Shuffled);
    List.Sort();
    ASSERT_EQ(List.Count(), static_cast<int32_t>(Users.size()));
    // Ordered by the comparison's steps, pair by pair.
    for (int32_t I = 0; I < List.Count(); ++I)
      for (int32_t J = I + 1; J < List.Count(); ++J)
        EXPECT_LE(StepComparison(*List.Items(I), *List.Items(J)), 0)
            << List.Items(I)->Name << " before " << List.Items(J)->Name;
    // Ties aside, every shuffle ends in the same order of display names and standing.
    std::vector<std::string> Order;
    for (int32_t I = 0; I < List.Count(); ++I) {
      const TVOQCLientItem& Item = *List.Items(I);
      // The key is the display name plus the first letter of Name, which marks the group t, s or
      // p. Users tied on display name and standing then give equal keys, so the order must match
      // across shuffles.
      Order.push_back(Item.DisplayName + "/" + Item.Name.substr(0, 1));
      EXPECT_EQ(Item.ListIndex, I);
      EXPECT_EQ(Item.Position, I);
    }
    if (Round == 0) FirstOrder = Order;
    EXPECT_EQ(Order, FirstOrder);
  }
  // The first entry is a TD user and the last a plain one.
  EXPECT_EQ(FirstOrder.front().back(), 't');
  EXPECT_EQ(FirstOrder.back().back(), 'p');
}

}  // namespace
}  // namespace murmo
