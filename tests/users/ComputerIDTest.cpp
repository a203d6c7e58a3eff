/*
 * Tests the computer ID code against an in-memory registry. Digits are turned into letters, and on
 * first use a 13-digit time is written under the systemID value. Later calls read that stored
 * value back instead of the time they are given. Platforms 1 and 2 use different keys, and the
 * other platforms tested touch nothing. Each refused registry step, and a null registry, yields
 * NOTAVAILABLE.
 */
#include "users/VOQComputerID.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testkit/InMemoryRegistry.h"

namespace murmo {
namespace {

using testkit::InMemoryRegistry;

// Platform 2 reads and writes under NTKey and platform 1 under NineFiveKey, both below the
// LocalMachine root.
const std::string NTKey = "\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\systemCode";
const std::string NineFiveKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\systemCode";
constexpr auto LM = TRegistryRoot::LocalMachine;

TEST(ComputerID, DigitsBecomeLetters) {
  // Each digit d becomes the letter d places after X, wrapping past Z, so 0 gives X and 3 gives A;
  // every other character, case included, is left as it is.
  EXPECT_EQ(DigitsToLetters("0123456789"), "XYZABCDEFG");
  EXPECT_EQ(DigitsToLetters("a1-Z9 "), "aY-ZG ");
  EXPECT_EQ(DigitsToLetters(""), "");
}

TEST(ComputerID, TimeIsThirteenDigits) {
  // The first five fields take two digits each and the last takes three, so 7 pads to 007 and {12,
  // 31, 23, 59, 58, 7} gives 1231235958007.
  EXPECT_EQ(FormatSystemIDTime({12, 31, 23, 59, 58, 7}), "1231235958007");
  EXPECT_EQ(FormatSystemIDTime({1, 2, 3, 4, 5, 999}), "0102030405999");
}

TEST(ComputerID, FirstRunWritesDigitsAndLaterRunsReuseThem) {
  for (uint32_t Platform : {1u, 2u}) {
    SCOPED_TRACE(Platform);
    const std::string& Key = Platform == 1 ? NineFiveKey : NTKey;
    InMemoryRegistry Registry;
    const std::string First = GetComputerID(&Registry, Platform, {3, 14, 15, 9, 26, 535});
    // The registry keeps the raw digits; only the returned ID is converted, one write is made and
    // the registry is closed again.
    EXPECT_EQ(Registry.Value(LM, Key, "systemID"), "0314150926535");
    EXPECT_EQ(First, "XAYBYCXGZDCAC");
    EXPECT_EQ(First, DigitsToLetters("0314150926535"));
    EXPECT_EQ(Registry.WriteCount, 1);
    EXPECT_FALSE(Registry.IsOpen());

    // A different time on the second call shows the stored value wins and nothing is rewritten.
    const std::string Second = GetComputerID(&Registry, Platform, {7, 7, 7, 7, 7, 7});
    EXPECT_EQ(Second, First);
    EXPECT_EQ(Registry.WriteCount, 1);
    EXPECT_FALSE(Registry.IsOpen());
  }
}

TEST(ComputerID, StoredValueIsReadAsLetters) {
  InMemoryRegistry Registry;
  Registry.SetValue(LM, NTKey, "systemID", "0123456789");
  EXPECT_EQ(GetComputerID(&Registry, 2, {}), "XYZABCDEFG");
  EXPECT_EQ(Registry.WriteCount, 0);
}

TEST(ComputerID, RefusalsGiveNotAvailable) {
  const struct {
    const char* Case;
    bool Keys, Reads, Writes, Stored;
  } Cases[] = {
      {"key refused", true, false, false, true},
      {"read refused", false, true, false, true},
      {"write refused", false, false, true, false},
      {"read back refused", false, true, false, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    InMemoryRegistry Registry;
    // Cases without a stored value take the first-run path; in every case the registry must still
    // end closed.
    if (Case.Stored) Registry.SetValue(LM, NTKey, "systemID", "0123");
    Registry.RefuseKeys = Case.Keys;
    Registry.RefuseReads = Case.Reads;
    Registry.RefuseWrites = Case.Writes;
    EXPECT_EQ(GetComputerID(&Registry, 2, {1, 1, 1, 1, 1, 1}), "NOTAVAILABLE");
    EXPECT_FALSE(Registry.IsOpen());
  }
  // A null registry gives the same result as a refusal.
  EXPECT_EQ(GetComputerID(nullptr, 2, {}), "NOTAVAILABLE");
}

TEST(ComputerID, OtherPlatformsLeaveTheRegistryAlone) {
  for (uint32_t Platform : {0u, 3u, 4u}) {
    InMemoryRegistry Registry;
    // For platforms 0, 3 and 4 the ID is empty and no key is ever opened.
    EXPECT_EQ(GetComputerID(&Registry, Platform, {}), "") << Platform;
    EXPECT_EQ(Registry.OpenCount, 0);
  }
}

TEST(ComputerID, SystemText) {
  EXPECT_EQ(BuildSystemText({2, 5, 1, 2600}, "XYZABCDEFGXYZ"), "(2.5.1.2600)XYZABCDEFGXYZ");
  // Four numbers are joined with dots inside parentheses and the ID follows; 4294967295 shows the
  // fields print as unsigned 32-bit values, and an empty ID leaves just the parenthesised part.
  EXPECT_EQ(BuildSystemText({1, 4, 10, 4294967295u}, ""), "(1.4.10.4294967295)");
}

}  // namespace
}  // namespace murmo
