// The posix platform's plain services: sockets and timers of its loop, paths, identity, clock.
#include "platform/posix/PosixPlatform.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/posix/AsioClientSocket.h"
#include "platform/posix/AsioTimer.h"
#include "platform/posix/PosixComputerID.h"

namespace murmo {
namespace {

// Checks that the platform's factories return the Asio socket and timer types, that it has no
// registry, that a named mutex can be created and released, and that it reports the loop it was
// built on.
TEST(PosixPlatformTest, MakesLoopObjectsAndHasNoRegistry) {
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io);
  EXPECT_NE(dynamic_cast<TAsioClientSocket*>(Platform.NewClientSocket().get()), nullptr);
  EXPECT_NE(dynamic_cast<TAsioTimer*>(Platform.NewTimer().get()), nullptr);
  EXPECT_EQ(Platform.NewRegistry(), nullptr);
  auto Mutex = Platform.CreateNamedMutex("NorvaneLauncherRunning");
  ASSERT_NE(Mutex, nullptr);
  Mutex->Release();
  EXPECT_EQ(&Platform.IoContext(), &Io);
}

// The file name must match the test binary's own name, so renaming the test target breaks this
// check.
TEST(PosixPlatformTest, HostPathIsThisProgram) {
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io);
  std::string Path = Platform.HostExecutablePath();
  ASSERT_FALSE(Path.empty());
  EXPECT_EQ(Path.front(), '/');
  EXPECT_EQ(std::filesystem::path(Path).filename(), "murmo_platform_tests");
}

// The identity is whatever PosixComputerIdentity derives from the given file, 13 characters long;
// once the file is removed, a platform built on the same path reports "NOTAVAILABLE".
TEST(PosixPlatformTest, IdentityComesFromTheMachineIdFileAndVersionFromTheKernel) {
  // The process id in the name keeps parallel test runs from sharing one temporary file.
  const std::string File = ::testing::TempDir() + "machine-id-" + std::to_string(getpid());
  std::ofstream(File) << "0123456789abcdef0123456789abcdef\n";
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io, File);
  EXPECT_EQ(Platform.ComputerIdentity(), PosixComputerIdentity(File));
  EXPECT_EQ(Platform.ComputerIdentity().size(), 13u);
  std::remove(File.c_str());

  TPosixPlatform Missing(Io, File);
  EXPECT_EQ(Missing.ComputerIdentity(), "NOTAVAILABLE");
  EXPECT_EQ(Platform.OSVersion().PlatformId, PosixPlatformId);
  EXPECT_GT(Platform.OSVersion().MajorVersion, 0u);
}

// The current time is unknown, so only ranges are checked; Second may reach 60 to allow a leap
// second.
TEST(PosixPlatformTest, LocalTimeFieldsAreInRange) {
  boost::asio::io_context Io;
  TPosixPlatform Platform(Io);
  TLocalTime Now = Platform.LocalTime();
  EXPECT_GE(Now.Month, 1);
  EXPECT_LE(Now.Month, 12);
  EXPECT_GE(Now.Day, 1);
  EXPECT_LE(Now.Day, 31);
  EXPECT_LE(Now.Hour, 23);
  EXPECT_LE(Now.Minute, 59);
  EXPECT_LE(Now.Second, 60);
  EXPECT_GE(Now.Millisecond, 0);
  EXPECT_LE(Now.Millisecond, 999);
}

}  // namespace
}  // namespace murmo
