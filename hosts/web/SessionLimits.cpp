/*
 * Admits or refuses each message by size and by a token-bucket rate, and counts refusals per
 * window to decide when to close.
 */
#include "SessionLimits.h"

#include <algorithm>

namespace murmo {

TSessionLimits::TSessionLimits(const TLimitsConfig& Config, TClock::time_point Now)
    : Config(Config), Tokens(Config.MaxCommandsPerSecond), LastRefill(Now), WindowStart(Now) {}

TSessionLimits::TVerdict TSessionLimits::Admit(size_t Bytes, TClock::time_point Now) {
  // Refilling comes first, even for a message that will be refused. At 50 a second, 0.02 s adds
  // one token, and the total is capped at 50.
  const double Elapsed = std::chrono::duration<double>(Now - LastRefill).count();
  if (Elapsed > 0) {
    Tokens = std::min<double>(Config.MaxCommandsPerSecond, Tokens + Elapsed * Config.MaxCommandsPerSecond);
    LastRefill = Now;
  }
  // Size is checked before rate, and a refused message uses no token.
  if (Bytes > Config.MaxMessageBytes) {
    return Refuse("message larger than " + std::to_string(Config.MaxMessageBytes) + " bytes", Now);
  }
  if (Tokens < 1.0) {
    return Refuse("more than " + std::to_string(Config.MaxCommandsPerSecond) + " commands a second", Now);
  }
  Tokens -= 1.0;
  LastReason.clear();
  return TVerdict::Accept;
}

TSessionLimits::TVerdict TSessionLimits::Refuse(std::string Why, TClock::time_point Now) {
  if (Now - WindowStart >= Config.StrikeWindow) {
    WindowStart = Now;
    Refusals = 0;
  }
  LastReason = std::move(Why);
  ++Refusals;
  // With MaxRefusals at 50, the 51st refusal within one window returns Close.
  return Refusals > Config.MaxRefusals ? TVerdict::Close : TVerdict::Refuse;
}

}  // namespace murmo
