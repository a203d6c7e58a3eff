// Looks at every message a page sends before it reaches the session's control: applies the session
// limits, and refuses an Inputs put whose launcher string names a chat server off the allow-list.
// Every refused command still gets its one reply, so the page's replies stay in command order.
// One per WebSocket session; runs on the gateway's event-loop thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SessionLimits.h"

namespace murmo {

class TCommandGuard {
 public:
  enum class TAction { Forward, Reply, Close };
  struct TDecision {
    TAction Action;
    std::string Text;  // Reply: the error reply to send; Close: the reason to close with
  };
  // Reads the chat server out of a launcher string (nullopt: the control refuses the string itself).
  using TServerOf = std::function<std::optional<std::string>(std::string_view LauncherText)>;

  TCommandGuard(const TLimitsConfig& Limits, std::vector<std::string> AllowedServers, TServerOf ServerOf,
                TSessionLimits::TClock::time_point Now);

  TDecision Inspect(std::string_view Message, bool IsText, TSessionLimits::TClock::time_point Now);

  // {"error": Name, "message": Message}
  static std::string ErrorReply(std::string_view Name, std::string_view Message);

 private:
  TSessionLimits Limits;
  size_t MaxMessageBytes;
  std::vector<std::string> AllowedServers;
  TServerOf ServerOf;
};

}  // namespace murmo
