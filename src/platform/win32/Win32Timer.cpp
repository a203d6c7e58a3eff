/*
 * Ties each timer to a timer id of the notification window: the constructor registers the handler,
 * Restart starts or stops the SetTimer period whenever the enabled state or interval changes, and
 * the destructor unregisters it.
 */
#include "platform/win32/Win32Timer.h"

#include "platform/win32/Win32Dispatch.h"

namespace murmo {

TWin32Timer::TWin32Timer() {
  if (TNotifyWindow* Window = TNotifyWindow::ForThread())
    Id = Window->RegisterTimer([this](WPARAM, LPARAM) {
      // State is checked again because a WM_TIMER already queued can arrive after the timer was
      // disabled.
      if (FEnabled && FInterval > 0 && OnTimer) OnTimer(*this);
    });
}

TWin32Timer::~TWin32Timer() {
  if (Id) {
    if (TNotifyWindow* Window = TNotifyWindow::ForThread()) Window->UnregisterTimer(Id);
  }
}

void TWin32Timer::SetEnabled(bool Enabled) {
  if (Enabled == FEnabled) return;
  FEnabled = Enabled;
  Restart();
}

void TWin32Timer::SetInterval(uint32_t Milliseconds) {
  FInterval = Milliseconds;
  Restart();
}

void TWin32Timer::Restart() {
  TNotifyWindow* Window = TNotifyWindow::ForThread();
  if (!Window || !Id) return;
  if (FEnabled && FInterval > 0)
    SetTimer(Window->Handle(), Id, FInterval, nullptr);  // replaces a running period
  else
    KillTimer(Window->Handle(), Id);
}

}  // namespace murmo
