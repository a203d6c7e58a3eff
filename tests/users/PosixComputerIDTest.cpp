/*
 * Tests the POSIX identity and version helpers. The identity is read from a file given by path,
 * here a per-process temporary file that the fixture rewrites and deletes. It must come out as 13
 * upper-case letters that change with the file's content but not with its trailing line feed. The
 * version is parsed from a release string into the numbered fields of TOSVersionInfo.
 */
#include "platform/posix/PosixComputerID.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace murmo {
namespace {

class PosixComputerIDTest : public ::testing::Test {
 protected:
  // Removes the file after each test; removing a path that does not exist only returns false, so
  // tests that never wrote it are fine.
  ~PosixComputerIDTest() override { std::filesystem::remove(Path); }

  const std::string& WriteId(const std::string& Content) {
    // Truncates so each call replaces the whole content; the temporary stream is flushed and
    // closed at the end of the statement, before the path is handed back.
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
    return Path;
  }

  // The process ID in the name keeps concurrent test processes from sharing one file.
  std::string Path =
      (std::filesystem::temp_directory_path() / ("murmo-machine-id-" + std::to_string(getpid())))
          .string();
};

TEST_F(PosixComputerIDTest, IdentityIsStableLettersAndHidesTheId) {
  const std::string Id = "0123456789abcdef0123456789abcdef";
  const std::string First = PosixComputerIdentity(WriteId(Id + "\n"));
  // Same 13-letter shape as the registry-based ID built from 13 digits.
  ASSERT_EQ(First.size(), 13u);
  for (char C : First) EXPECT_TRUE(C >= 'A' && C <= 'Z') << First;
  EXPECT_EQ(PosixComputerIdentity(Path), First);
  EXPECT_EQ(PosixComputerIdentity(WriteId(Id)), First);  // no line feed
  // Changing only the first character of the ID changes the result.
  EXPECT_NE(PosixComputerIdentity(WriteId("1123456789abcdef0123456789abcdef\n")), First);
}

TEST_F(PosixComputerIDTest, UnreadableOrEmptyIdIsNotAvailable) {
  EXPECT_EQ(PosixComputerIdentity(Path + "-missing"), "NOTAVAILABLE");
  EXPECT_EQ(PosixComputerIdentity(WriteId("")), "NOTAVAILABLE");
  // A file holding only a line feed counts as empty once the line feed is dropped.
  EXPECT_EQ(PosixComputerIdentity(WriteId("\n")), "NOTAVAILABLE");
  EXPECT_EQ(PosixComputerIdentity("/"), "NOTAVAILABLE");  // a directory
}

TEST(PosixVersion, ReleaseNumbers) {
  const struct {
    const char* Release;
    uint32_t Major, Minor, Build;
  } Cases[] = {
      {"6.1.0-13-amd64", 6, 1, 0},
      {"5.15.90.1-microsoft", 5, 15, 90},
      {"4.19", 4, 19, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"7", 7, 0, 0},
      {"99999999999.2.3", UINT32_MAX, 2, 3},
  };
  // Missing parts are 0, text with no leading number gives all zeros, and a number too large for
  // 32 bits saturates at UINT32_MAX instead of wrapping.
  for (const auto& Case : Cases) {
    const TOSVersionInfo Version = PosixVersionFromRelease(Case.Release);
    EXPECT_EQ(Version.PlatformId, PosixPlatformId) << Case.Release;
    EXPECT_EQ(Version.MajorVersion, Case.Major) << Case.Release;
    EXPECT_EQ(Version.MinorVersion, Case.Minor) << Case.Release;
    EXPECT_EQ(Version.BuildNumber, Case.Build) << Case.Release;
  }
  // The live query must report the same platform ID as the parser.
  EXPECT_EQ(PosixOSVersion().PlatformId, PosixPlatformId);
}

}  // namespace
}  // namespace murmo
