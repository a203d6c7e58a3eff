/*
 * Tests TVOQCLientItem's comma-separated login data string and its three update messages. The
 * tests fix the exact text written for a default item, and check that every field survives a write
 * followed by a read. They pin how each field is parsed: flags, integers, type letters and the
 * star on the display name. Failure messages are compared word for word with what
 * test::FailureText returns for the call. They also show that a failed parse leaves fields partly
 * assigned, and that writing refuses text that would split into extra pieces.
 */
#include "users/VOQClientItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/VOQStringUtilities.h"
#include "support/VOQAssert.h"
#include "testkit/FailureText.h"

namespace murmo {
namespace {

// The fields the login data string carries, for whole-item comparisons.
void ExpectSameLoginFields(const TVOQCLientItem& A, const TVOQCLientItem& B) {
  // Sixteen members are compared for fifteen fields, because Starred travels as the leading star
  // of field 1 together with DisplayName.
  EXPECT_EQ(A.Name, B.Name);
  EXPECT_EQ(A.DisplayName, B.DisplayName);
  EXPECT_EQ(A.Starred, B.Starred);
  EXPECT_EQ(A.ClientType, B.ClientType);
  EXPECT_EQ(A.RoleTag, B.RoleTag);
  EXPECT_EQ(A.Rank, B.Rank);
  EXPECT_EQ(A.AvatarType, B.AvatarType);
  EXPECT_EQ(A.Avatar, B.Avatar);
  EXPECT_EQ(A.ExtraNumber, B.ExtraNumber);
  EXPECT_EQ(A.ExtraText, B.ExtraText);
  EXPECT_EQ(A.IPAddress, B.IPAddress);
  EXPECT_EQ(A.Position, B.Position);
  EXPECT_EQ(A.Away, B.Away);
  EXPECT_EQ(A.SystemInfo, B.SystemInfo);
  EXPECT_EQ(A.IconAndLabel, B.IconAndLabel);
  EXPECT_EQ(A.Channel, B.Channel);
}

TEST(ClientItem, NewItemWritesTheDocumentedExample) {
  TVOQCLientItem Item;
  EXPECT_EQ(Item.ListIndex, -1);
  EXPECT_EQ(Item.ConnectionNumber, 0);
  EXPECT_FALSE(Item.ShuttingDown);
  Item.Name = "ann7";
  Item.DisplayName = "Ann";
  Item.Channel = 5;
  // Traced in order: Name, DisplayName, client type U, empty RoleTag and Rank, avatar type D,
  // empty Avatar, ExtraNumber -100, empty ExtraText, IPAddress UNKNOWN, Position -1, Away as 0,
  // empty SystemInfo and IconAndLabel, then Channel 5. Every value except Name, DisplayName and
  // Channel is a default showing through.
  EXPECT_EQ(Item.ToLoginDataString(), "ann7,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,5");
}

// Field 1 is "*" when starred, then the display name as it stands; a name that itself begins with
// "*" (a launcher name asking for the star) is written unchanged, never refused.
TEST(ClientItem, DisplayNameFieldIsTheStarThenTheName) {
  const struct {
    bool Starred;
    const char* DisplayName;
    const char* Field;
  } Cases[] = {
      {false, "Bob", "Bob"}, {true, "Bob", "*Bob"}, {false, "*Bob", "*Bob"}, {true, "", "*"}};
  for (const auto& Case : Cases) {
    TVOQCLientItem Item;
    Item.Starred = Case.Starred;
    Item.DisplayName = Case.DisplayName;
    std::string Written;
    // This must not throw. A '*' already in DisplayName is neither a comma nor a semicolon, so the
    // writer's refusal check does not trip.
    EXPECT_NO_THROW(Written = Item.ToLoginDataString()) << Case.DisplayName;
    const TSplitArray Fields = Split(Written, ',');
    // Exactly 15 pieces proves the star only prefixes field 1 and never adds or hides a field.
    ASSERT_EQ(Fields.size(), 15u) << Written;
    EXPECT_EQ(Fields[1], Case.Field) << Case.DisplayName;
  }
}

TEST(ClientItem, LoginDataRoundTripsEveryField) {
  std::vector<TVOQCLientItem> Items(4);
  Items[0].Name = "bob";
  Items[0].DisplayName = "Bob";
  Items[0].Starred = true;
  Items[0].ClientType = ctG;
  Items[0].RoleTag = "TD-admin";
  Items[0].Rank = "12";
  Items[0].AvatarType = atU;
  Items[0].Avatar = "pic.png";
  Items[0].ExtraNumber = -7;
  Items[0].ExtraText = "extra";
  Items[0].IPAddress = "10.1.2.3";
  Items[0].Position = 42;
  Items[0].Away = true;
  Items[0].SystemInfo = "(2.5.1.2600)XYZABCDEFGXYZ";
  Items[0].IconAndLabel = "3-Gold";
  Items[0].Channel = 9;
  Items[1].ClientType = ctC;
  Items[1].AvatarType = atB;
  Items[1].Channel = -1;
  Items[2].ClientType = ctW;
  Items[2].DisplayName = "";
  Items[3].ClientType = ctP;
  // Reading strips one leading star only, so this item comes back Starred with "*twice" and the
  // round trip holds.
  Items[3].Starred = true;
  Items[3].DisplayName = "*twice";  // starred: written "**twice"
  // ctU and ctB complete the type letters, after G, C, W and P above.
  for (TClientType Type : {ctU, ctB}) {
    Items.emplace_back();
    Items.back().ClientType = Type;
  }

  for (const TVOQCLientItem& Source : Items) {
    SCOPED_TRACE(Source.ToLoginDataString());
    TVOQCLientItem Copy;
    // Copy starts as a default item, so a field the reader skipped would still pass where Source
    // keeps its default. Items[0] sets all sixteen members to non-default values to rule that out.
    Copy.SetFromLoginDataString(Source.ToLoginDataString());
    ExpectSameLoginFields(Source, Copy);
    // Writing the copy again must give the identical string, which checks the writer as well as
    // the reader.
    EXPECT_EQ(Copy.ToLoginDataString(), Source.ToLoginDataString());
  }
}

TEST(ClientItem, ReadsFieldsAsWritten) {
  struct TCase {
    const char* LoginData;
    std::function<void(const TVOQCLientItem&)> Check;
  };
  // Away reads false only for the exact text 0; 1, yes, 00 and an empty field all read true. A
  // non-numeric Channel reads as -1 instead of failing, while a negative number is kept.
  const TCase Cases[] = {
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,5", [](auto& I) { EXPECT_FALSE(I.Away); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,1,,,5", [](auto& I) { EXPECT_TRUE(I.Away); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,yes,,,5", [](auto& I) { EXPECT_TRUE(I.Away); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,00,,,5", [](auto& I) { EXPECT_TRUE(I.Away); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,,,,5", [](auto& I) { EXPECT_TRUE(I.Away); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,x", [](auto& I) { EXPECT_EQ(I.Channel, -1); }},
      {"a,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,-3", [](auto& I) { EXPECT_EQ(I.Channel, -3); }},
      {"a,*Bob,U,,,D,,-100,,UNKNOWN,-1,0,,,5",
       [](auto& I) {
         EXPECT_TRUE(I.Starred);
         EXPECT_EQ(I.DisplayName, "Bob");
         EXPECT_EQ(I.ToLoginDataString(), "a,*Bob,U,,,D,,-100,,UNKNOWN,-1,0,,,5");
       }},
      {"a,Ann,Bx,,,Ux,,-100,,UNKNOWN,-1,0,,,5",
       [](auto& I) {
         EXPECT_EQ(I.ClientType, ctB);  // only the first character counts
         EXPECT_EQ(I.AvatarType, atU);
       }},
      {"n,d,G,r,t,B,v,123,e,1.2.3.4,8,0,s,2-Red,7",
       [](auto& I) {
         EXPECT_EQ(I.Name, "n");
         EXPECT_EQ(I.DisplayName, "d");
         EXPECT_EQ(I.ClientType, ctG);
         EXPECT_EQ(I.RoleTag, "r");
         EXPECT_EQ(I.Rank, "t");
         EXPECT_EQ(I.AvatarType, atB);
         EXPECT_EQ(I.Avatar, "v");
         EXPECT_EQ(I.ExtraNumber, 123);
         EXPECT_EQ(I.ExtraText, "e");
         EXPECT_EQ(I.IPAddress, "1.2.3.4");
         EXPECT_EQ(I.Position, 8);
         EXPECT_EQ(I.SystemInfo, "s");
         EXPECT_EQ(I.IconAndLabel, "2-Red");
         EXPECT_EQ(I.Channel, 7);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.LoginData);
    TVOQCLientItem Item;
    // Each case parses into a fresh item, so no earlier parse can leak in.
    Item.SetFromLoginDataString(Case.LoginData);
    Case.Check(Item);
  }
}

// An empty field 1 leaves Starred as the previous parse set it, while a non-empty name without a
// star clears it. A reused item can therefore keep its star across a parse.
TEST(ClientItem, EmptyDisplayNameFieldKeepsTheStar) {
  TVOQCLientItem Item;
  Item.SetFromLoginDataString("a,*Bob,U,,,D,,-100,,UNKNOWN,-1,0,,,5");
  Item.SetFromLoginDataString("a,,U,,,D,,-100,,UNKNOWN,-1,0,,,5");
  EXPECT_TRUE(Item.Starred);
  EXPECT_EQ(Item.DisplayName, "");
  Item.SetFromLoginDataString("a,Bob,U,,,D,,-100,,UNKNOWN,-1,0,,,5");
  EXPECT_FALSE(Item.Starred);
}

TEST(ClientItem, LoginDataFailuresNameTheProblem) {
  const std::string Fourteen = "ann7,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,";  // empty channel is dropped
  const std::string Sixteen = "ann7,Ann,U,,,D,,-100,,UNKNOWN,-1,0,,,5,x";
  const std::string Length =
      "length of LoginData is not 15 in TVOQCLientItem.SetFromLoginDataString\nLoginData:";
  // Client and avatar type letters match case-sensitively, so lowercase c fails, and an empty type
  // field fails instead of taking a default. Integer fields, here ExtraNumber and Position, must
  // parse in full, so 1.5 and an empty Position fail, unlike the lenient Channel and Away.
  const struct {
    std::string LoginData, Text;
  } Cases[] = {
      {"", "LoginData nil in TVOQCLientItem.SetFromLoginDataString"},
      {Fourteen, Length + Fourteen},
      {Sixteen, Length + Sixteen},
      {"x", Length + "x"},
      {"a,b,X,,,D,,-100,,UNKNOWN,-1,0,,,5",
       "UnRecognized Client Type in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,c,,,D,,-100,,UNKNOWN,-1,0,,,5",
       "UnRecognized Client Type in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,,,,D,,-100,,UNKNOWN,-1,0,,,5",
       "UnRecognized Client Type in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,U,,,Q,,-100,,UNKNOWN,-1,0,,,5",
       "UnRecognized Avatar Type in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,U,,,,,-100,,UNKNOWN,-1,0,,,5",
       "UnRecognized Avatar Type in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,U,,,D,,abc,,UNKNOWN,-1,0,,,5",
       "'abc' is not a valid integer value in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,U,,,D,,-100,,UNKNOWN,1.5,0,,,5",
       "'1.5' is not a valid integer value in TVOQCLientItem.SetFromLoginDataString"},
      {"a,b,U,,,D,,-100,,UNKNOWN,,0,,,5",
       "'' is not a valid integer value in TVOQCLientItem.SetFromLoginDataString"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.LoginData);
    TVOQCLientItem Item;
    EXPECT_EQ(test::FailureText([&] { Item.SetFromLoginDataString(Case.LoginData); }), Case.Text);
  }
}

// Parsing assigns field by field and throws at the first bad one, here the avatar letter Q in
// field 5. Name, the star and Rank from fields 0 to 4 therefore stay set.
TEST(ClientItem, FailureLeavesEarlierFieldsAssigned) {
  TVOQCLientItem Item;
  EXPECT_THROW(Item.SetFromLoginDataString("bob,*Bob,U,TD,9,Q,,-100,,UNKNOWN,-1,0,,,5"),
               EAssertionFailed);
  EXPECT_EQ(Item.Name, "bob");
  EXPECT_TRUE(Item.Starred);
  EXPECT_EQ(Item.Rank, "9");
  EXPECT_EQ(Item.IPAddress, "UNKNOWN");  // after the failing field
}

// Each text field is tried with a comma, a semicolon, and each alone. A comma would split the
// field, and a semicolon would split a list message, which joins login strings with ';' as
// ListData in ClientListTest does. The message names the offending field.
TEST(ClientItem, WritingRefusesFieldsThatWouldReadBackDifferently) {
  const struct {
    const char* Field;
    std::string TVOQCLientItem::*Member;
  } TextFields[] = {
      {"Name", &TVOQCLientItem::Name},
      {"DisplayName", &TVOQCLientItem::DisplayName},
      {"RoleTag", &TVOQCLientItem::RoleTag},
      {"Rank", &TVOQCLientItem::Rank},
      {"Avatar", &TVOQCLientItem::Avatar},
      {"ExtraText", &TVOQCLientItem::ExtraText},
      {"IPAddress", &TVOQCLientItem::IPAddress},
      {"SystemInfo", &TVOQCLientItem::SystemInfo},
      {"IconAndLabel", &TVOQCLientItem::IconAndLabel},
  };
  for (const auto& Field : TextFields) {
    for (const char* Text : {"a,b", "a;b", ",", ";"}) {
      SCOPED_TRACE(std::string(Field.Field) + " = " + Text);
      TVOQCLientItem Item;
      Item.*Field.Member = Text;
      EXPECT_EQ(test::FailureText([&] { Item.ToLoginDataString(); }),
                std::string(Field.Field) +
                    " holds a comma or a semicolon in TVOQCLientItem.ToLoginDataString");
    }
  }

  TVOQCLientItem BadType;
  // The cast brings in a value with no type letter; writing refuses it with its own message
  // instead of emitting something.
  BadType.ClientType = static_cast<TClientType>(6);
  EXPECT_EQ(test::FailureText([&] { BadType.ToLoginDataString(); }),
            "ClientType out of range in TVOQCLientItem.ToLoginDataString");
  BadType.ClientType = ctU;
  BadType.AvatarType = static_cast<TAvatarType>(3);
  EXPECT_EQ(test::FailureText([&] { BadType.ToLoginDataString(); }),
            "AvatarType out of range in TVOQCLientItem.ToLoginDataString");
}

// Update messages are comma strings led by a name the item does not check against its own. Only
// the first character of the avatar letter counts, and Away follows the login-data rule that only
// 0 reads false.
TEST(ClientItem, UpdateMessagesSetTheirField) {
  TVOQCLientItem Item;
  Item.SetAvatarFromString("ann7,B,pic.png");
  EXPECT_EQ(Item.AvatarType, atB);
  EXPECT_EQ(Item.Avatar, "pic.png");
  Item.SetAvatarFromString("ann7,Up,x");  // the first character of the letter field counts
  EXPECT_EQ(Item.AvatarType, atU);
  Item.SetRankFromString("Ann,12");
  EXPECT_EQ(Item.Rank, "12");
  const struct {
    const char* Flag;
    bool Away;
  } Flags[] = {{"ann7,0", false}, {"ann7,1", true}, {"ann7,yes", true}, {"ann7,00", true}};
  for (const auto& Case : Flags) {
    // Away is first set to the opposite value, so each case proves the call changed it.
    Item.Away = !Case.Away;
    Item.SetStatusFromString(Case.Flag);
    EXPECT_EQ(Item.Away, Case.Away) << Case.Flag;
  }
}

// An empty string fails with its own message before the count is checked. A trailing empty piece
// is dropped by the split, so "ann7,B," counts 2 pieces and "ann7," counts 1. The texts are
// matched exactly as the code words them.
TEST(ClientItem, UpdateMessageFailures) {
  const struct {
    void (TVOQCLientItem::*Operation)(std::string_view);
    const char* MsgData;
    const char* Text;
  } Cases[] = {
      {&TVOQCLientItem::SetAvatarFromString, "",
       "msgData nil in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetAvatarFromString, "ann7,B",
       "length of msgdata) is not 3 in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetAvatarFromString, "ann7,B,",
       "length of msgdata) is not 3 in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetAvatarFromString, "ann7,B,p,q",
       "length of msgdata) is not 3 in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetAvatarFromString, "ann7,Q,pic",
       "UnRecognized Avatar Type in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetAvatarFromString, "ann7,,pic",
       "UnRecognized Avatar Type in TVOQCLientItem.SetAvatarFromString"},
      {&TVOQCLientItem::SetRankFromString, "", "MsgData nil in TVOQCLientItem.SetRankFromString"},
      {&TVOQCLientItem::SetRankFromString, "Ann,12,x",
       "length of MsgData is not 2 in TVOQCLientItem.SetRankFromString"},
      {&TVOQCLientItem::SetRankFromString, "Ann",
       "length of MsgData is not 2 in TVOQCLientItem.SetRankFromString"},
      {&TVOQCLientItem::SetStatusFromString, "",
       "MsgData nil in TVOQCLientItem.SetStatusFromString"},
      {&TVOQCLientItem::SetStatusFromString, "ann7,",
       "length of MsgData is not 2 in TVOQCLientItem.SetStatusFromString"},
      {&TVOQCLientItem::SetStatusFromString, "ann7,0,1",
       "length of MsgData is not 2 in TVOQCLientItem.SetStatusFromString"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.MsgData);
    TVOQCLientItem Item;
    EXPECT_EQ(test::FailureText([&] { (Item.*Case.Operation)(Case.MsgData); }), Case.Text);
  }
}

}  // namespace
}  // namespace murmo
