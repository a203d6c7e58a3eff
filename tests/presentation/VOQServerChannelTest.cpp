/*
 * Tests the server channel config record, which is filled from a caret-separated list in which
 * each element's value is the text after its first colon. Elements are assigned by position, not
 * by their letter: the first goes to Text0, the second to Notice, and so on up to Text14. Flag
 * fields are true only for exactly "1". Every load resets all fields, so missing ones end up empty
 * or false. Text13 falls back to "voq" whenever its element is absent or empty.
 */
#include "connection/VOQServerChannel.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

// Thirteen elements fill fields 0 to 12. The hashes in the last element come back as carets after
// loading, as the Text12 check shows.
constexpr const char* Thirteen =
    "a:t0^b:Welcome to the room^c:t2^d:t3^e:1^f:0^g:1^h:yes^i:t8^j:1^k:5^l:t11^m:x#y#z";

TEST(ServerChannelConfig, NewRecordHasItsDefaults) {
  const TVOQServerChannelConfig Config;
  EXPECT_EQ(Config.Notice, "");
  EXPECT_FALSE(Config.Flag4);
  EXPECT_EQ(Config.Text10, "0");
  EXPECT_EQ(Config.Text13, "voq");
  EXPECT_EQ(Config.Text14, "");
}

TEST(ServerChannelConfig, ThirteenElementsFillEveryFieldUpToText12) {
  TVOQServerChannelConfig Config;
  Config.LoadFromString(Thirteen);
  EXPECT_EQ(Config.Text0, "t0");
  EXPECT_EQ(Config.Notice, "Welcome to the room");
  EXPECT_EQ(Config.Text2, "t2");
  EXPECT_EQ(Config.Text3, "t3");
  EXPECT_TRUE(Config.Flag4);
  EXPECT_FALSE(Config.Flag5);
  EXPECT_TRUE(Config.Flag6);
  EXPECT_FALSE(Config.Flag7);  // "yes" is not "1"
  EXPECT_EQ(Config.Text8, "t8");
  EXPECT_TRUE(Config.Flag9);
  EXPECT_EQ(Config.Text10, "5");
  EXPECT_EQ(Config.Text11, "t11");
  EXPECT_EQ(Config.Text12, "x^y^z");
  EXPECT_EQ(Config.Text13, "voq");
  EXPECT_EQ(Config.Text14, "");
}

TEST(ServerChannelConfig, ValuesAreWhatFollowsTheFirstColon) {
  TVOQServerChannelConfig Config;
  Config.LoadFromString("a:^n:http://host:80/x^c^d:^e: 1^f:11^g:^h:1^i^j^k^l^m^n:^o:fifteen");
  EXPECT_EQ(Config.Text0, "");
  EXPECT_EQ(Config.Notice, "http://host:80/x");
  EXPECT_EQ(Config.Text2, "c");  // no colon: the whole element
  EXPECT_FALSE(Config.Flag4);    // leading space
  EXPECT_FALSE(Config.Flag5);    // "11"
  EXPECT_FALSE(Config.Flag6);    // empty
  EXPECT_TRUE(Config.Flag7);
  EXPECT_EQ(Config.Text13, "voq");  // present but empty
  EXPECT_EQ(Config.Text14, "fifteen");
}

TEST(ServerChannelConfig, ElementThirteenPresentIsKept) {
  TVOQServerChannelConfig Config;
  Config.LoadFromString(std::string(Thirteen) + "^n:custom^o:");
  EXPECT_EQ(Config.Text13, "custom");
  EXPECT_EQ(Config.Text14, "");
}

// The first load sets Text13 and Text14. The second load must not carry either of them over.
TEST(ServerChannelConfig, SecondLoadReplacesEverything) {
  TVOQServerChannelConfig Config;
  Config.LoadFromString(std::string(Thirteen) + "^n:custom^o:extra");
  Config.LoadFromString("a:^b:Second^c:^d:^e:^f:^g:^h:^i:^j:^k:^l:^m:");
  EXPECT_EQ(Config.Text0, "");
  EXPECT_EQ(Config.Notice, "Second");
  EXPECT_FALSE(Config.Flag4);
  EXPECT_FALSE(Config.Flag9);
  EXPECT_EQ(Config.Text10, "");
  EXPECT_EQ(Config.Text12, "");
  EXPECT_EQ(Config.Text13, "voq");
  EXPECT_EQ(Config.Text14, "");
}

TEST(ServerChannelConfig, ShortDataLeavesMissingFieldsEmptyAndFalse) {
  TVOQServerChannelConfig Config;
  Config.LoadFromString(Thirteen);
  // Only two elements are given here, so every field from Text2 on is reset instead of keeping
  // what the earlier thirteen-element load put there.
  Config.LoadFromString("a:zero^b:Just a notice");
  EXPECT_EQ(Config.Text0, "zero");
  EXPECT_EQ(Config.Notice, "Just a notice");
  EXPECT_EQ(Config.Text2, "");
  EXPECT_FALSE(Config.Flag4);
  EXPECT_FALSE(Config.Flag6);
  EXPECT_EQ(Config.Text10, "");
  EXPECT_EQ(Config.Text12, "");
  EXPECT_EQ(Config.Text13, "voq");

  // Even an empty string resets Notice and restores the Text13 default.
  Config.LoadFromString("");
  EXPECT_EQ(Config.Notice, "");
  EXPECT_EQ(Config.Text13, "voq");
}

}  // namespace
}  // namespace murmo
