/*
 * Tests for the rotating in-memory log, the log file name rule and the TVOQLog file. The rotating
 * log is a single global that numbers each line from zero and keeps only the newest thirty, so
 * each test resets it first. The file tests each work in their own temporary directory, named
 * after the test, and remove it afterwards.
 */
#include "support/VOQLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace murmo {
namespace {

// Binary mode keeps the CRLF endings exactly as written, so the comparisons see the real bytes.
std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class RotatingLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRotatingLog(); }
  void Notices(int Count) {
    for (int I = 0; I < Count; ++I) AddToRotatingLog("m" + std::to_string(I));
  }
};

TEST_F(RotatingLogTest, LinesAreNumberedFromZero) {
  AddToRotatingLog("TChatHandler.NotifyUserInChat:Connected.");
  AddToRotatingLog("x");
  EXPECT_EQ(RotatingLogLines(),
            (std::vector<std::string>{"0:TChatHandler.NotifyUserInChat:Connected.", "1:x"}));
  EXPECT_EQ(RotatingLogText(), "0:TChatHandler.NotifyUserInChat:Connected.\r\n1:x\r\n");
}

TEST_F(RotatingLogTest, KeepsTheLastThirty) {
  Notices(31);
  std::vector<std::string> Lines = RotatingLogLines();
  ASSERT_EQ(Lines.size(), 30u);
  EXPECT_EQ(Lines.front(), "1:m1");
  EXPECT_EQ(Lines.back(), "30:m30");

  ResetRotatingLog();
  Notices(100);
  Lines = RotatingLogLines();
  ASSERT_EQ(Lines.size(), 30u);
  EXPECT_EQ(Lines.front(), "70:m70");
  EXPECT_EQ(Lines.back(), "99:m99");
}

// Exactly four characters are cut whatever they are, so "page.html" keeps its dot and the
// three-character "abc" leaves only "Log.txt".
TEST(LogFileName, LosesExactlyFourCharacters) {
  EXPECT_EQ(LogFileNameFor("C:\\Apps\\browser.exe"), "C:\\Apps\\browserLog.txt");
  EXPECT_EQ(LogFileNameFor("C:\\Apps\\page.html"), "C:\\Apps\\page.Log.txt");
  EXPECT_EQ(LogFileNameFor("/usr/bin/murmo-host"), "/usr/bin/murmo-Log.txt");
  EXPECT_EQ(LogFileNameFor("abc"), "Log.txt");
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the test so that tests never share files.
    Dir = std::filesystem::temp_directory_path() /
          ("murmo-log-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::filesystem::path Dir;
};

TEST_F(LogFileTest, CreatingEmptiesTheFile) {
  const std::filesystem::path File = Dir / "hostLog.txt";
  std::ofstream(File) << "left over from the last run\r\n";
  TVOQLog Log(File.string());
  EXPECT_TRUE(std::filesystem::exists(File));
  EXPECT_EQ(ReadFile(File), "");
  EXPECT_TRUE(Log.Lines.empty());
}

// The second Save replaces the whole file instead of appending, and an empty line still gets its
// CRLF.
TEST_F(LogFileTest, SaveWritesEveryLineWithCrLf) {
  const std::filesystem::path File = Dir / "hostLog.txt";
  TVOQLog Log(File.string());
  Log.Lines = {"one", "", "three"};
  Log.Save();
  EXPECT_EQ(ReadFile(File), "one\r\n\r\nthree\r\n");
  Log.Lines = {"only"};
  Log.Save();
  EXPECT_EQ(ReadFile(File), "only\r\n");
}

// The parent directory is missing; Save neither creates it nor throws.
TEST_F(LogFileTest, UnwritablePlaceIsIgnored) {
  const std::filesystem::path File = Dir / "missing" / "hostLog.txt";
  TVOQLog Log(File.string());
  Log.Lines = {"x"};
  Log.Save();
  EXPECT_FALSE(std::filesystem::exists(File));
}

}  // namespace
}  // namespace murmo
