// What a WebSocket session talks to: one chat control behind the host command protocol.
// The session owns its channel; destroying the channel destroys the control (which raises OnDestroy
// through Output first). Runs on the gateway's event-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace murmo {

class IControlChannel {
 public:
  virtual ~IControlChannel() = default;
  // Runs one command (a JSON text). The events it raises and then its one reply reach Output before
  // this returns. Events raised later by the control's own socket and timers reach Output then.
  virtual void HandleCommand(std::string_view Json) = 0;
};

// Output receives every JSON text the control sends to the page, in order.
using TControlFactory =
    std::function<std::unique_ptr<IControlChannel>(std::function<void(std::string Json)> Output)>;

}  // namespace murmo
