#include "SessionLimits.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;
using TVerdict = TSessionLimits::TVerdict;

class SessionLimitsTest : public ::testing::Test {
 protected:
  TSessionLimits::TClock::time_point T0 = TSessionLimits::TClock::now();
  TSessionLimits Limits{TLimitsConfig{}, T0};

  // Sends Count small messages at At; returns how many were accepted.
  int Burst(int Count, TSessionLimits::TClock::time_point At) {
    int Accepted = 0;
    for (int I = 0; I < Count; ++I) Accepted += Limits.Admit(10, At) == TVerdict::Accept;
    return Accepted;
  }
};

TEST_F(SessionLimitsTest, FiftyCommandsASecondPassAndTheRateRefills) {
  EXPECT_EQ(Burst(60, T0), 50);
  EXPECT_EQ(Limits.Reason(), "more than 50 commands a second");
  EXPECT_EQ(Burst(10, T0 + 100ms), 5);  // a tenth of a second buys five more
  EXPECT_EQ(Burst(100, T0 + 10s), 50);  // the bucket holds no more than a second's worth
}

TEST_F(SessionLimitsTest, SteadyFiftyASecondIsNeverRefused) {
  for (int I = 1; I <= 500; ++I) ASSERT_EQ(Limits.Admit(10, T0 + I * 20ms), TVerdict::Accept) << I;
}

TEST_F(SessionLimitsTest, MessageSizeLimitIsSixteenKibibytes) {
  EXPECT_EQ(Limits.Admit(16 * 1024, T0), TVerdict::Accept);
  EXPECT_EQ(Limits.Admit(16 * 1024 + 1, T0), TVerdict::Refuse);
  EXPECT_EQ(Limits.Reason(), "message larger than 16384 bytes");
  EXPECT_EQ(Limits.Admit(10, T0), TVerdict::Accept);  // an oversized message uses no command of the rate
}

TEST_F(SessionLimitsTest, FiftyRefusalsInTenSecondsAreToleratedOneMoreCloses) {
  for (int I = 0; I < 50; ++I) ASSERT_EQ(Limits.Admit(20000, T0 + I * 100ms), TVerdict::Refuse) << I;
  EXPECT_EQ(Limits.Admit(20000, T0 + 5s), TVerdict::Close);
}

TEST_F(SessionLimitsTest, RefusalsAreForgottenAfterTheWindow) {
  for (int I = 0; I < 50; ++I) ASSERT_EQ(Limits.Admit(20000, T0), TVerdict::Refuse);
  EXPECT_EQ(Limits.Admit(20000, T0 + 10s), TVerdict::Refuse);  // a new window starts here
  for (int I = 0; I < 49; ++I) ASSERT_EQ(Limits.Admit(20000, T0 + 11s), TVerdict::Refuse);
  EXPECT_EQ(Limits.Admit(20000, T0 + 12s), TVerdict::Close);
}

TEST_F(SessionLimitsTest, AFloodIsClosedWithinItsFirstSecond) {
  int Sent = 0;
  TVerdict Last = TVerdict::Accept;
  while (Last != TVerdict::Close && Sent < 1000) Last = Limits.Admit(10, T0 + Sent++ * 1ms);
  EXPECT_EQ(Last, TVerdict::Close);
  EXPECT_LT(Sent, 1000);
}

}  // namespace
}  // namespace murmo
