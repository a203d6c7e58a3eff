/*
 * Checks which collation UseUserLocale leaves the process in, seen through the order a sorted
 * client list gives. The fixture clears LC_ALL, LC_COLLATE and LANG before each test and restores
 * them afterwards. SortedNames feeds list data through ProcessClientListMsg and Sort, then reads
 * the display names back in order.
 */
#include "UserLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>

#include "users/VoqClientList.h"

namespace murmo {
namespace {

// Restores the process locale and the environment a test changed.
class UserLocaleTest : public ::testing::Test {
 protected:
  // Each variable's value is saved before it is unset, so TearDown can put it back and each test
  // starts with none of the three set.
  void SetUp() override {
    for (const char* Name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      if (const char* Value = std::getenv(Name)) Saved[Name] = Value;
      unsetenv(Name);
    }
  }
  void TearDown() override {
    for (const char* Name : {"LC_ALL", "LC_COLLATE", "LANG"}) unsetenv(Name);
    for (const auto& [Name, Value] : Saved) setenv(Name.c_str(), Value.c_str(), 1);
    // Resets the process locale to C so a collation picked by UseUserLocale does not carry into
    // later tests.
    std::setlocale(LC_ALL, "C");
  }
  std::map<std::string, std::string> Saved;
};

std::string SortedNames(const std::string& ListData) {
  TVOQclientList List;
  List.ProcessClientListMsg(ListData);
  List.Sort();
  std::string Names;
  // Each name is followed by a space, trailing one included, so the expected strings end in a
  // space.
  for (int32_t I = 0; I < List.Count(); ++I) Names += List.Items(I)->DisplayName + " ";
  return Names;
}

// Bob and Zed come first in both expected orders, so only amy and Carl show the collation. Under
// C, upper-case bytes sort before lower-case, giving "Carl amy"; in English, "amy Carl".
const char* const RoomOfFour =
    "zed,*Zed,U,,,D,,-100,,UNKNOWN,-1,0,,,1;"
    "amy,amy,U,,,D,,-100,,UNKNOWN,-1,0,,,1;"
    "bob,Bob,U,TD,,D,,-100,,UNKNOWN,-1,0,,,1;"
    "carl,Carl,U,,,D,,-100,,UNKNOWN,-1,0,,,1";

TEST_F(UserLocaleTest, WithoutAnEnvironmentLocaleNamesCollateInEnglish) {
  UseUserLocale();
  const std::string Collate = std::setlocale(LC_COLLATE, nullptr);
  // Any collation other than en_US means that locale could not be set here, so the English order
  // cannot be checked.
  if (Collate.rfind("en_US", 0) != 0) GTEST_SKIP() << "en_US.UTF-8 is not installed here";
  EXPECT_EQ(SortedNames(RoomOfFour), "Bob Zed amy Carl ");
}

TEST_F(UserLocaleTest, AnEnvironmentLocaleIsKept) {
  setenv("LC_ALL", "C", 1);
  UseUserLocale();
  EXPECT_STREQ(std::setlocale(LC_COLLATE, nullptr), "C");
  EXPECT_EQ(SortedNames(RoomOfFour), "Bob Zed Carl amy ");
}

}  // namespace
}  // namespace murmo
