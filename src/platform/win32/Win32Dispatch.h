// The notification window and call-depth scope of the Win32 platform. One message-only window,
// owned by the thread that first asks for it (the host's user-interface thread), receives every
// socket, look-up and timer notification of the platform objects made on that thread and dispatches
// it to the object registered for it; a message whose object is gone is dropped.
// Apartment-threaded: every function here must be called on that one thread.
#pragma once

// Windows headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <functional>

namespace murmo {

// Marks a call into the core that is under way on this thread (a window notification or a host
// call). Work handed to RunAfterOutermostScope waits until the outermost scope ends, so an object
// whose last reference goes away inside one of its own notifications is freed only once the stack
// has unwound.
class TDispatchScope {
 public:
  TDispatchScope();
  ~TDispatchScope();
  TDispatchScope(const TDispatchScope&) = delete;
  TDispatchScope& operator=(const TDispatchScope&) = delete;

  static int Depth();
};

// Runs Action now when no scope is open on this thread, otherwise when the outermost one ends.
void RunAfterOutermostScope(std::function<void()> Action);

// Receives the messages of one registered message number or timer id. The handler runs inside a
// TDispatchScope; it may unregister itself and destroy its owner.
using TNotifyHandler = std::function<void(WPARAM WParam, LPARAM LParam)>;

class TNotifyWindow {
 public:
  // The window, created on first use; nullptr if it cannot be created.
  static TNotifyWindow* ForThread();
  // Destroys the window when no message or timer is registered (before the module holding its
  // window procedure is unloaded).
  static void DestroyIfUnused();
  // Whether the window exists (then the module holding its procedure must stay loaded).
  static bool Exists();

  HWND Handle() const { return FHandle; }

  // A message number of its own for one client (WM_APP-based, never WM_TIMER), with its handler.
  UINT RegisterMessage(TNotifyHandler Handler);
  void UnregisterMessage(UINT Message);
  // A timer id of its own; WM_TIMER with that id goes to Handler.
  UINT_PTR RegisterTimer(TNotifyHandler Handler);
  void UnregisterTimer(UINT_PTR Id);

 private:
  TNotifyWindow() = default;
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  void Dispatch(UINT Message, WPARAM WParam, LPARAM LParam);

  HWND FHandle = nullptr;
};

}  // namespace murmo
