/*
 * Tests TLauncherInput, which turns the launcher's eight-field, semicolon-separated string into
 * user, server and room settings. Parse joins the lines after trimming both ends of each, ignores
 * text after a NUL, and decodes a text that starts with '#' through DecodeText. It then checks the
 * field count before assigning the fields in order, so a failure partway through keeps the fields
 * already assigned and leaves the rest as they were. A tick function passed to Parse supplies the
 * generated values for RANDOM fields.
 */
#include "control/ChatActiveXInputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VOQAssert.h"

namespace murmo {
namespace {

using namespace std::string_literals;

// A plain copy of the eight parsed fields, so that a whole expectation can be written as one
// initializer.
struct TFields {
  std::string UserName, UserID, ServerHost;
  int32_t RoomID, Rank;
  std::string RoleTag, IconIndex, ListCaption;
};

TFields FieldsOf(const TLauncherInput& In) {
  return {In.UserName, In.UserID,  In.ServerHost, In.RoomID,
          In.Rank,     In.RoleTag, In.IconIndex,  In.ListCaption};
}

void ExpectFields(const TLauncherInput& In, const TFields& Want) {
  const TFields Got = FieldsOf(In);
  EXPECT_EQ(Got.UserName, Want.UserName);
  EXPECT_EQ(Got.UserID, Want.UserID);
  EXPECT_EQ(Got.ServerHost, Want.ServerHost);
  EXPECT_EQ(Got.RoomID, Want.RoomID);
  EXPECT_EQ(Got.Rank, Want.Rank);
  EXPECT_EQ(Got.RoleTag, Want.RoleTag);
  EXPECT_EQ(Got.IconIndex, Want.IconIndex);
  EXPECT_EQ(Got.ListCaption, Want.ListCaption);
}

// Tick source for inputs without RANDOM fields, where no tick should be read.
uint32_t NoTick() {
  return 0;
}

const TFields Ann{"Ann", "ann01", "chat.example", 5, 3, "TD", "2", "Gold"};

TEST(LauncherInput, PlainForms) {
  TFields Tabbed = Ann;
  // The tab sits inside a line, so it survives the trimming.
  Tabbed.ServerHost = "chat.exa\tmple";  // only the ends of lines are trimmed
  TFields Del = Ann;
  Del.ListCaption = "Gold\x7f";  // only bytes up to 32 are trimmed
  const struct {
    const char* Name;
    std::string Text;
    TFields Want;
  } Rows[] = {
      {"joined", "Ann;ann01;chat.example;5;3;TD;2;Gold", Ann},
      {"lines with blanks around the breaks", " Ann;ann01;\r\n  chat.example;5;\n3;TD;2;Gold  \r  ",
       Ann},
      {"blank inside a line stays", "Ann;ann01;chat.exa\tmple;5;3;TD;2;Gold", Tabbed},
      {"text after a NUL is ignored", "Ann;ann01;chat.example;5;3;TD;2;Gold\0;x;y"s, Ann},
      {"fields after the eighth are ignored", "Ann;ann01;chat.example;5;3;TD;2;Gold;extra;more",
       Ann},
      {"control characters are trimmed, DEL is not",
       "\x01\x1f"
       "Ann;ann01;chat.example;5;3;TD;2;Gold\x7f",
       Del},
      {"signed numbers", "Ann;ann01;chat.example;+5;3;TD;2;Gold", Ann},
      {"an empty caption needs a separator after it",
       "Bob;bob;h;1;2;;0;;",
       {"Bob", "bob", "h", 1, 2, "", "0", ""}},
  };
  // Each row parses into a fresh TLauncherInput, so no field can carry over from an earlier row.
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TLauncherInput In;
    In.Parse(Row.Text, NoTick);
    ExpectFields(In, Row.Want);
  }
}

TEST(LauncherInput, JoinLinesKeepsLineInnerText) {
  // The lines '  a b ', ' c', 'd', '' and 'e  ' are trimmed to 'a b', 'c', 'd', '' and 'e', then
  // concatenated with no separator.
  EXPECT_EQ(TLauncherInput::JoinLines("  a b \r\n c\rd\n\ne  "), "a bcde");
  EXPECT_EQ(TLauncherInput::JoinLines(""), "");
  EXPECT_EQ(TLauncherInput::JoinLines("\r\n\r\n"), "");
}

TEST(LauncherInput, RandomAsksForGeneratedNames) {
  std::vector<uint32_t> Ticks{4000000000u, 4000000007u};
  size_t Next = 0;
  TLauncherInput In;
  // Each RANDOM field reads one tick in order: the first field becomes 'User' followed by the
  // tick, and the second becomes the bare tick as decimal text.
  In.Parse("RANDOM;RANDOM;h;1;2;;0;Gold", [&] { return Ticks.at(Next++); });
  EXPECT_EQ(In.UserName, "User4000000000");
  EXPECT_EQ(In.UserID, "4000000007");

  // The match is case-sensitive: any other spelling is kept as the name, and no tick is read.
  In.Parse("random;Random;h;1;2;;0;Gold", [&]() -> uint32_t {
    ADD_FAILURE() << "tick read";
    return 0;
  });
  EXPECT_EQ(In.UserName, "random");
  EXPECT_EQ(In.UserID, "Random");
}

TEST(LauncherInput, EncodedForm) {
  // 'A' (65) XOR 'M' (77) = 12; 300 mod 256 = 44, 44 XOR 'M' = 'a'.
  EXPECT_EQ(TLauncherInput::DecodeText("012"), "A");
  EXPECT_EQ(TLauncherInput::DecodeText("300"), "a");
  // 3n + 1 characters: the last is ignored; 3n + 2: the last two form a byte (12 XOR 'O' = 'C').
  EXPECT_EQ(TLauncherInput::DecodeText("0124"), "A");
  EXPECT_EQ(TLauncherInput::DecodeText("01212"), "AC");
  EXPECT_EQ(TLauncherInput::DecodeText(""), "");
  // Forty-seven zero bytes decode to the key itself, and the 47th byte uses its first letter again.
  std::string Zeros;
  for (int I = 0; I < 47; ++I) Zeros += "000";
  EXPECT_EQ(TLauncherInput::DecodeText(Zeros), std::string(TLauncherInput::EncodingKey) + "M");

  const std::string Plain = "Ann;ann01;chat.example;5;3;TD;2;Gold";
  const std::string Encoded = TLauncherInput::EncodeText(Plain);
  // Each byte is encoded as three digits.
  EXPECT_EQ(Encoded.size(), Plain.size() * 3);
  EXPECT_EQ(TLauncherInput::DecodeText(Encoded), Plain);

  TLauncherInput In;
  // The encoded form may itself be broken over lines padded with blanks; these are joined and
  // trimmed before the '#' is recognised.
  In.Parse("#" + Encoded.substr(0, 30) + "\r\n   " + Encoded.substr(30) + "  ", NoTick);
  ExpectFields(In, Ann);
}

TEST(LauncherInput, EncodedFormInsideEncodedFormIsDecodedTwice) {
  // A decoded text that again starts with '#' is decoded once more, down to the plain string.
  const std::string Once = "#" + TLauncherInput::EncodeText("Ann;ann01;chat.example;5;3;TD;2;Gold");
  TLauncherInput In;
  In.Parse("#" + TLauncherInput::EncodeText(Once), NoTick);
  ExpectFields(In, Ann);
}

TEST(LauncherInput, FailuresNameTheFaultAndKeepEarlierFields) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Expectation;
    TFields After;  // the fields after the failure, starting from Ann's
  } Rows[] = {
      {"empty value", "  \r\n ",
       "Launcher string has 0 fields, 8 expected, in TLauncherInput.Parse", Ann},
      {"seven fields", "Bob;bob;h;1;2;r;3",
       "Launcher string has 7 fields, 8 expected, in TLauncherInput.Parse", Ann},
      {"trailing separator adds no field", "Bob;bob;h;1;2;r;3;",
       "Launcher string has 7 fields, 8 expected, in TLauncherInput.Parse", Ann},
      {"room not a number",
       "Bob;bob;h2;x5;2;r;3;L",
       "'x5' is not a valid integer value for RoomID in TLauncherInput.Parse",
       {"Bob", "bob", "h2", 5, 3, "TD", "2", "Gold"}},
      {"rank not a number",
       "Bob;bob;h2;7;2.5;r;3;L",
       "'2.5' is not a valid integer value for Rank in TLauncherInput.Parse",
       {"Bob", "bob", "h2", 7, 3, "TD", "2", "Gold"}},
      {"triplet not a number", "#01x",
       "'01x' is not a valid integer value in TLauncherInput.Decode", Ann},
      // A "," would forge fields of the login data string.
      {"comma in the name", "Bob,U,x;bob;h;1;2;r;3;L",
       "Launcher field UserName holds a comma in TLauncherInput.Parse", Ann},
      {"comma in the identifier",
       "Bob;bob,1;h;1;2;r;3;L",
       "Launcher field UserID holds a comma in TLauncherInput.Parse",
       {"Bob", "ann01", "chat.example", 5, 3, "TD", "2", "Gold"}},
      {"comma in the tag",
       "Bob;bob;h;1;2;r,TD;3;L",
       "Launcher field RoleTag holds a comma in TLauncherInput.Parse",
       {"Bob", "bob", "h", 1, 2, "TD", "2", "Gold"}},
      {"comma in the icon",
       "Bob;bob;h;1;2;r;3,4;L",
       "Launcher field IconIndex holds a comma in TLauncherInput.Parse",
       {"Bob", "bob", "h", 1, 2, "r", "2", "Gold"}},
      {"comma in the caption",
       "Bob;bob;h;1;2;r;3;L,0",
       "Launcher field ListCaption holds a comma in TLauncherInput.Parse",
       {"Bob", "bob", "h", 1, 2, "r", "3", "Gold"}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    TLauncherInput In;
    // Each row starts from a successful parse of Ann's string, so the expected After fields show
    // which fields the failing parse had already replaced.
    In.Parse("Ann;ann01;chat.example;5;3;TD;2;Gold", NoTick);
    try {
      In.Parse(Row.Text, NoTick);
      ADD_FAILURE() << "no failure";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Expectation(), Row.Expectation);
    }
    // For example, 'x5' fails after UserName, UserID and ServerHost were taken from Bob's string,
    // so RoomID and every later field stay Ann's. A comma in UserName fails before anything is
    // assigned, and field-count and decode failures change nothing.
    ExpectFields(In, Row.After);
  }
}

TEST(LauncherInput, CommaInTheServerHostIsNotLoginData) {
  TLauncherInput In;
  // Only the fields that go into the login data are checked for commas; ServerHost is taken as it
  // is.
  In.Parse("Bob;bob;a,b;1;2;r;3;L", NoTick);
  EXPECT_EQ(In.ServerHost, "a,b");
}

}  // namespace
}  // namespace murmo
