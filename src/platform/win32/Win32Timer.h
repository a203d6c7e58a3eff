// TWin32Timer: an event-loop timer of the Win32 platform, a SetTimer timer of the platform's
// notification window. Owned by whoever asked the platform for it; used on the host's
// user-interface thread only. OnTimer runs from the window procedure; the handler may disable,
// re-time or destroy it.
#pragma once

// Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstdint>

#include "platform/Platform.h"

namespace murmo {

// Off at creation with an interval of 1000 ms. Enabling an enabled timer changes nothing; an
// interval of 0 never fires. Ticks come as WM_TIMER messages: late when the loop is busy, never
// made up.
class TWin32Timer final : public ITimer {
 public:
  TWin32Timer();
  ~TWin32Timer() override;
  TWin32Timer(const TWin32Timer&) = delete;
  TWin32Timer& operator=(const TWin32Timer&) = delete;

  void SetEnabled(bool Enabled) override;
  bool Enabled() const override { return FEnabled; }
  void SetInterval(uint32_t Milliseconds) override;
  uint32_t Interval() const override { return FInterval; }

 private:
  void Restart();

  bool FEnabled = false;
  uint32_t FInterval = 1000;
  UINT_PTR Id = 0;  // registered with the notification window while this timer exists
};

}  // namespace murmo
