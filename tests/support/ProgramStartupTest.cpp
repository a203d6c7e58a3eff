/*
 * Checks that ProgramStartup prepares the log file, the rotating log, the profanity list and the
 * profiler from a platform, and that ProgramShutdown tears them down again. The platform stub
 * returns nothing for sockets, timers, registries and mutexes, so start-up must work with only the
 * executable path and the ticks. The test runs start-up twice in one process, so a second start
 * after shutdown must also begin from an empty log.
 */
#include "support/ProgramStartup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Platform.h"
#include "presentation/VOQProfanityFilter.h"
#include "support/ProfileNonGui.h"
#include "support/VOQLog.h"

namespace murmo {
namespace {

// Only the executable path and the ticks matter to start-up; the ticks run fast so calibration ends
// at once.
class TStartupPlatform : public IPlatform {
 public:
  explicit TStartupPlatform(std::string Path) : Path(std::move(Path)) {}
  std::unique_ptr<IClientSocket> NewClientSocket() override { return nullptr; }
  std::unique_ptr<ITimer> NewTimer() override { return nullptr; }
  // Each call returns 50 more than the previous one, starting at 50.
  uint32_t TickCount() override { return Tick += 50; }
  std::unique_ptr<IRegistry> NewRegistry() override { return nullptr; }
  std::string HostExecutablePath() override { return Path; }
  TOSVersionInfo OSVersion() override { return {}; }
  TLocalTime LocalTime() override { return {}; }
  std::string ComputerIdentity() override { return "ABC"; }
  std::unique_ptr<INamedMutex> CreateNamedMutex(const std::string&) override { return nullptr; }

  std::string Path;
  uint32_t Tick = 0;
};

TEST(ProgramStartup, PreparesEveryUnitAndEmptiesTheLogFileEachTime) {
  // A fixed directory is cleared first so a file left by an earlier run cannot change the size
  // check.
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "murmo-startup-test";
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  // The log name is the executable path minus its last four characters plus "Log.txt", so
  // browser.exe gives browserLog.txt.
  const std::filesystem::path LogFile = Dir / "browserLog.txt";
  TStartupPlatform Platform((Dir / "browser.exe").string());

  for (int Start = 0; Start < 2; ++Start) {
    // Both the file and the rotating log get text before each start, so the emptiness checks below
    // prove that start-up cleared them.
    std::ofstream(LogFile) << "text of an earlier run";
    AddToRotatingLog("before start");
    ProgramStartup(Platform);
    EXPECT_EQ(std::filesystem::file_size(LogFile), 0u);
    ASSERT_NE(ProgramLog(), nullptr);
    EXPECT_EQ(ProgramLog()->FileName, LogFile.string());
    EXPECT_TRUE(RotatingLogLines().empty());
    EXPECT_EQ(ProfanityList().size(), ProfanityWordCount);
    EXPECT_TRUE(ContainsProfanity("fuck"));
    ASSERT_NE(Profiler, nullptr);
    EXPECT_GT(Tprofiler::TicksPerMicrosecond, 0);
    ProgramShutdown();
  }
  // After the last shutdown the profiler and the log object are gone and the profanity list is
  // empty.
  EXPECT_EQ(Profiler, nullptr);
  EXPECT_EQ(ProgramLog(), nullptr);
  EXPECT_TRUE(ProfanityList().empty());
  std::filesystem::remove_all(Dir);
}

}  // namespace
}  // namespace murmo
