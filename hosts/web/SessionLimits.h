// Per-session limits of the gateway: message size, command rate, and how long a session may keep
// breaking them before it is closed. Pure bookkeeping: the caller passes the time, so tests drive it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace murmo {

struct TLimitsConfig {
  size_t MaxMessageBytes = 16 * 1024;
  unsigned MaxCommandsPerSecond = 50;
  // Refused messages tolerated within one StrikeWindow; one more closes the session.
  unsigned MaxRefusals = 50;
  std::chrono::milliseconds StrikeWindow{10000};
};

class TSessionLimits {
 public:
  using TClock = std::chrono::steady_clock;
  enum class TVerdict { Accept, Refuse, Close };

  explicit TSessionLimits(const TLimitsConfig& Config, TClock::time_point Now);

  // Counts one incoming message of Bytes bytes arriving at Now. Accept uses up one command of the
  // rate; Refuse means "answer with an error, do not run it" (Reason() says why); Close means the
  // session has been refused too often and must end.
  TVerdict Admit(size_t Bytes, TClock::time_point Now);
  const std::string& Reason() const { return LastReason; }

 private:
  TVerdict Refuse(std::string Why, TClock::time_point Now);

  TLimitsConfig Config;
  double Tokens;  // token bucket: MaxCommandsPerSecond deep, refilled at MaxCommandsPerSecond a second
  TClock::time_point LastRefill;
  unsigned Refusals = 0;
  TClock::time_point WindowStart;
  std::string LastReason;
};

}  // namespace murmo
