/*
 * Tests for Tprofiler, driven by a hand-stepped counter that SetUp installs through the static
 * Stamp pointer in place of ReadTimeStampCounter. Each test moves the counter with At and starts
 * or stops timers, then checks the per-timer figures and the static entry and exit stamps. SetUp
 * resets every static the tests read, and TearDown puts the real counter back, because these
 * statics outlive each fixture and are shared by all profilers.
 */
#include "support/ProfileNonGui.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

// A hand-driven counter: each read returns Now and then moves it on by Step.
int64_t Now = 0;
// Step stands for time spent inside the profiler between its two counter reads, and Reads lets a
// test prove that a call read no counter at all.
int64_t Step = 0;
int Reads = 0;
int64_t FakeStamp() {
  ++Reads;
  const int64_t Value = Now;
  Now += Step;
  return Value;
}

class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Now = 0;
    Step = 0;
    Reads = 0;
    // These statics are not reset by constructing a Tprofiler, so without this the stamps and
    // overhead of one test would leak into the next.
    Tprofiler::Stamp = &FakeStamp;
    Tprofiler::EntryStamp = 0;
    Tprofiler::ExitStamp = 0;
    Tprofiler::LastIndex = 1;
    Tprofiler::Overhead = 0;
  }
  void TearDown() override { Tprofiler::Stamp = &ReadTimeStampCounter; }

  // Setting Now first makes the profiler's first counter read in this call return exactly Stamp.
  void At(int64_t Stamp, int Index, bool Running) {
    Now = Stamp;
    Profiler.SetTimerState(Index, Running);
  }

  Tprofiler Profiler;
};

// A second start of a running timer and a stop of an idle one read no counter, so the stamps keep
// the 100 from the first call.
TEST_F(ProfilerTest, RepeatedStartOrStopChangesNothing) {
  At(100, 3, true);
  const int ReadsBefore = Reads;
  At(500, 3, true);
  At(600, 4, false);
  EXPECT_EQ(Reads, ReadsBefore);
  EXPECT_EQ(Tprofiler::EntryStamp, 100);
  EXPECT_EQ(Tprofiler::ExitStamp, 100);
  EXPECT_EQ(Tprofiler::LastIndex, 3);
  EXPECT_EQ(Profiler.Timer(3).StartStamp, 100);
  EXPECT_EQ(Profiler.Timer(4).Count, 0);
}

// Runs of 50, 100 and 20 ticks give a minimum of 20 and a total of 50 + 100 + 20 = 170.
TEST_F(ProfilerTest, MinDurationFollowsTheShortestRun) {
  At(0, 2, true);
  At(50, 2, false);
  EXPECT_EQ(Profiler.Timer(2).LastDuration, 50);
  EXPECT_EQ(Profiler.Timer(2).MinDuration, 50);
  At(100, 2, true);
  At(200, 2, false);
  EXPECT_EQ(Profiler.Timer(2).LastDuration, 100);
  EXPECT_EQ(Profiler.Timer(2).MinDuration, 50);
  At(300, 2, true);
  At(320, 2, false);
  EXPECT_EQ(Profiler.Timer(2).MinDuration, 20);
  EXPECT_EQ(Profiler.Timer(2).Count, 3);
  EXPECT_EQ(Profiler.Timer(2).Total, 170);
}

// With Step 10 and Overhead 3, each call debits 13 from every running timer: timer 2 loses one
// debit (87), timer 1 loses three (961).
TEST_F(ProfilerTest, RunningTimersLoseTheProfilersOwnTimeOnEveryCall) {
  Step = 10;  // every call spends 10 ticks between its two counter reads
  Tprofiler::Overhead = 3;
  At(0, 1, true);
  At(100, 2, true);    // timer 1 loses 10 + 3
  At(200, 2, false);   // timers 1 and 2 lose 10 + 3
  At(1000, 1, false);  // timer 1 loses 10 + 3 at its own stop
  EXPECT_EQ(Profiler.Timer(2).LastDuration, 100 - 13);
  EXPECT_EQ(Profiler.Timer(1).LastDuration, 1000 - 3 * 13);
}

TEST_F(ProfilerTest, RunWithNothingInsideLosesOneDebitAtItsStop) {
  Step = 10;
  Tprofiler::Overhead = 3;
  At(100, 5, true);
  At(1000, 5, false);
  EXPECT_EQ(Profiler.Timer(5).LastDuration, 900 - 13);
  EXPECT_EQ(Profiler.Timer(5).MinDuration, 900 - 13);
}

// Timer 7 keeps 90, the stamp of its stop, and timer 8 keeps 95, its start, although their counts
// and totals are cleared.
TEST_F(ProfilerTest, ResetClearsTimersButKeepsStartStamps) {
  At(40, 7, true);
  At(90, 7, false);
  At(95, 8, true);
  Profiler.Reset();
  EXPECT_EQ(Tprofiler::LastIndex, 1);
  for (int I = 1; I <= ProfileTimerCount; ++I) {
    EXPECT_EQ(Profiler.Timer(I).Count, 0);
    EXPECT_EQ(Profiler.Timer(I).Total, 0);
    EXPECT_FALSE(Profiler.Timer(I).Running);
  }
  EXPECT_EQ(Profiler.Timer(7).StartStamp, 90);
  EXPECT_EQ(Profiler.Timer(8).StartStamp, 95);
}

TEST_F(ProfilerTest, CreateCalibratesAndMeasuresTheOverhead) {
  // Each tick the counter advances 1000; each counter read costs 10.
  uint32_t Tick = 5000;
  // Each tick read moves the counter on by 1000, so the counter span over the calibration window
  // follows from how many ticks were read.
  const TTickSource Ticks = [&Tick] {
    Now += 1000;
    return Tick++;
  };
  Step = 10;
  const std::unique_ptr<Tprofiler> Created = Tprofiler::Create(Ticks);
  // Ticks 5001 to 5400 lie in the window: 399 tick reads of 1000 after the first counter read
  // of 10.
  EXPECT_DOUBLE_EQ(static_cast<double>(Tprofiler::TicksPerMicrosecond),
                   (399 * 1000 + 10) * 0.0000025);
  // Two consecutive counter reads differ by Step, so the measured overhead comes out as 10.
  EXPECT_EQ(Tprofiler::Overhead, 10);
  EXPECT_EQ(Tprofiler::LastIndex, 1);
  for (int I = 1; I <= ProfileTimerCount; ++I) {
    EXPECT_EQ(Created->Timer(I).Count, 0);
    EXPECT_EQ(Created->Timer(I).Total, 0);
    EXPECT_EQ(Created->Timer(I).MinDuration, 0);
  }
}

TEST(ProfilerCounter, RealCounterMovesForward) {
  const int64_t First = ReadTimeStampCounter();
  int64_t Later = First;
  // The million-read bound makes a counter that never moves fail the test instead of hanging it.
  for (int I = 0; I < 1000000 && Later == First; ++I) Later = ReadTimeStampCounter();
  EXPECT_GT(Later, First);
}

}  // namespace
}  // namespace murmo
