// The posix event-loop timer on a real io_context: firing, one-shot use, re-timing, cancelling.
#include "platform/posix/AsioTimer.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/posix/PosixPlatform.h"
#include "testkit/LoopUntil.h"

namespace murmo {
namespace {

using namespace std::chrono_literals;
using testkit::LoopUntil;
using testkit::LoopUntilIdle;

class AsioTimerTest : public ::testing::Test {
 protected:
  boost::asio::io_context Io;
  std::unique_ptr<TAsioTimer> Timer = std::make_unique<TAsioTimer>(Io);
  int Fired = 0;
};

TEST_F(AsioTimerTest, StartsOffAndAnOffOrZeroIntervalTimerNeverFires) {
  EXPECT_FALSE(Timer->Enabled());
  Timer->OnTimer = [this](ITimer&) { ++Fired; };
  Timer->SetInterval(1);
  EXPECT_TRUE(LoopUntilIdle(Io));  // nothing armed: the loop has no work at all

  Timer->SetInterval(0);
  Timer->SetEnabled(true);
  EXPECT_TRUE(Timer->Enabled());
  EXPECT_TRUE(LoopUntilIdle(Io));

  Timer->SetInterval(1);     // armed now ...
  Timer->SetEnabled(false);  // ... and cancelled before it was due
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Fired, 0);
}

TEST_F(AsioTimerTest, DisablingInTheHandlerMakesAOneShot) {
  Timer->OnTimer = [this](ITimer& Sender) {
    ++Fired;
    Sender.SetEnabled(false);
  };
  Timer->SetInterval(5);
  Timer->SetEnabled(true);
  EXPECT_TRUE(LoopUntilIdle(Io));  // runs out of work once the handler switched it off
  EXPECT_EQ(Fired, 1);
  EXPECT_FALSE(Timer->Enabled());

  Timer->SetEnabled(true);  // and it can be started again
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Fired, 2);
}

TEST_F(AsioTimerTest, PeriodicUntilDisabledAndEachTickComesAfterItsInterval) {
  TPosixPlatform Platform(Io);
  uint32_t Start = Platform.TickCount();
  uint32_t LastTick = 0;
  Timer->OnTimer = [&](ITimer& Sender) {
    LastTick = Platform.TickCount();
    if (++Fired == 3) Sender.SetEnabled(false);
  };
  Timer->SetInterval(10);
  Timer->SetEnabled(true);
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Fired, 3);
  EXPECT_GE(LastTick - Start, 30u);  // never early
}

TEST_F(AsioTimerTest, ChangingTheIntervalOfAnEnabledTimerRestartsIt) {
  Timer->OnTimer = [this](ITimer& Sender) {
    ++Fired;
    Sender.SetEnabled(false);
  };
  Timer->SetInterval(600000);
  Timer->SetEnabled(true);
  Timer->SetInterval(5);  // the ten-minute period is abandoned
  EXPECT_EQ(Timer->Interval(), 5u);
  ASSERT_TRUE(LoopUntil(Io, [this] { return Fired == 1; }));
  EXPECT_TRUE(LoopUntilIdle(Io));  // and nothing of the first period is left
  EXPECT_EQ(Fired, 1);
}

TEST_F(AsioTimerTest, DestroyingTheTimerInsideOrOutsideItsHandlerCancelsIt) {
  auto Other = std::make_unique<TAsioTimer>(Io);
  Other->OnTimer = [&](ITimer&) { ++Fired; };
  Other->SetInterval(1);
  Other->SetEnabled(true);
  Other.reset();

  Timer->OnTimer = [this](ITimer&) {
    ++Fired;
    Timer.reset();  // the host frees its timer from the tick
  };
  Timer->SetInterval(1);
  Timer->SetEnabled(true);
  EXPECT_TRUE(LoopUntilIdle(Io));
  EXPECT_EQ(Fired, 1);
  EXPECT_EQ(Timer, nullptr);
}

}  // namespace
}  // namespace murmo
