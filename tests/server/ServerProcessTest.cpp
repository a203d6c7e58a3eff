// murmo-server as a program: signals, the operator console on stdin, and a bounded load test with
// 500 clients in one room measured from outside the process.
#include <signal.h>

#include <gtest/gtest.h>

#include "LoadGenerator.h"
#include "ServerTestKit.h"

namespace murmo::test {
namespace {

TEST(ServerProcess, EndOfStdinDoesNotStopItButSignalsDoCleanly) {
  for (const int Signal : {SIGTERM, SIGINT}) {
    TServerProcess Server({"--listen", "127.0.0.53"});
    ASSERT_TRUE(Server.WaitForLog("listening on 127.0.0.53:10255"));
    Server.CloseStdin();
    TTestClient Ann;
    Ann.Join("127.0.0.53", "ann7", "Ann", 5);
    ASSERT_TRUE(Server.WaitForLog("logged in as ann7"));
    Ann.Sync();
    EXPECT_EQ(Server.Stop(Signal), 0) << "signal " << Signal;
    EXPECT_TRUE(Server.WaitForLog("stopped"));
    EXPECT_TRUE(Ann.WaitClosed());
  }
}

TEST(ServerProcess, OperatorCommandsAreReadFromStdinAndAnsweredOnStdout) {
  TServerProcess Server({"--listen", "127.0.0.54"});
  ASSERT_TRUE(Server.WaitForLog("listening on"));
  TTestClient Ann;
  Ann.Join("127.0.0.54", "ann7", "Ann", 3);
  Server.WriteStdin("who 3\n");
  EXPECT_TRUE(Server.WaitForOutput("room 3: 1 users\n  ann7 (Ann) " + Ann.Key));
  Server.WriteStdin("notice 3 Maintenance in five minutes\n");
  EXPECT_EQ(Ann.WaitFor(mtServerNotice).Data, "Maintenance in five minutes");
  Server.WriteStdin("disconnect ann7\n");
  EXPECT_EQ(Ann.WaitFor(mtDisconnect).MessageType, mtDisconnect);
  EXPECT_TRUE(Ann.WaitClosed());
  EXPECT_EQ(Server.Stop(SIGTERM), 0);
}

TEST(ServerProcess, BadFlagsAreRefused) {
  TServerProcess Server({"--listen", "127.0.0.54", "--flood-limit", "20"});
  EXPECT_EQ(Server.Stop(0), 2);
  EXPECT_TRUE(Server.WaitForLog("--flood-limit"));
}

// 500 clients in one room: every line reaches all 500, nobody is dropped, and after a round of load
// and 500 departures the server holds 500 newly joined clients in the memory the first 500 took.
TEST(ServerProcess, FiveHundredClientsInOneRoomUnderLoad) {
  TServerProcess Server({"--listen", "127.0.0.55", "--flood-limit", "0"});
  ASSERT_TRUE(Server.WaitForLog("listening on"));
  TLoadOptions Options;
  Options.ServerAddress = "127.0.0.55";
  Options.Clients = 500;
  Options.Senders = 10;
  Options.Rate = 500;
  Options.Seconds = 2;
  Options.DrainSeconds = 20;
  Options.JoinSeconds = 30;
  Options.SettleSeconds = 1.5;  // past the server's once-a-second housekeeping

  long JoinedKiB[2] = {0, 0};
  for (int Round = 0; Round < 2; ++Round) {
    const TLoadResult Result = RunLoad(Options, [&](const std::string& Line) {
      if (Line.rfind("sending", 0) == 0) JoinedKiB[Round] = Server.ResidentKiB();
    });
    ASSERT_EQ(Result.Error, "") << "round " << Round;
    EXPECT_EQ(Result.LoggedIn, 500);
    EXPECT_EQ(Result.Dropped, 0);
    EXPECT_GT(Result.LinesSent, 0u);
    EXPECT_EQ(Result.Delivered, Result.LinesSent * 500) << FormatLoadResult(Options, Result);
    EXPECT_EQ(Result.Lost, 0u);
    EXPECT_EQ(Result.BadFrames, 0u);
    std::printf("round %d: server RSS with 500 joined %ld KiB\n%s", Round, JoinedKiB[Round],
                FormatLoadResult(Options, Result).c_str());
  }
  EXPECT_GT(JoinedKiB[0], 0);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator holds freed memory in quarantine on
                              // purpose
  EXPECT_LE(JoinedKiB[1], JoinedKiB[0] + 512)
      << "memory with 500 joined grew after a round of load";
#endif
  EXPECT_TRUE(Server.Running());
  EXPECT_EQ(Server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace murmo::test
