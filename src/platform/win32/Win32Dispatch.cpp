#include "platform/win32/Win32Dispatch.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace murmo {

namespace {

// Message numbers handed out to clients; a number is reused only after a full cycle, so a message
// still queued for an unregistered client does not reach the next one in practice.
constexpr UINT FirstClientMessage = WM_APP + 0x100;
constexpr UINT LastClientMessage = 0xBFFF;

struct TThreadState {
  int Depth = 0;
  std::vector<std::function<void()>> Deferred;
  std::unique_ptr<TNotifyWindow> Window;
  std::map<UINT, std::shared_ptr<TNotifyHandler>> Messages;
  std::map<UINT_PTR, std::shared_ptr<TNotifyHandler>> Timers;
  UINT NextMessage = FirstClientMessage;
  UINT_PTR NextTimer = 1;
};

// One state per process: the platform is used on one thread (the host's user-interface thread).
TThreadState State;

const char* const WindowClassName = "MurmoNotifyWindow";

}  // namespace

TDispatchScope::TDispatchScope() {
  ++State.Depth;
}

TDispatchScope::~TDispatchScope() {
  if (State.Depth > 1) {
    --State.Depth;
    return;
  }
  // Outermost: run what waited, each inside a scope of its own, until nothing is left.
  while (!State.Deferred.empty()) {
    std::vector<std::function<void()>> Work;
    Work.swap(State.Deferred);
    for (auto& Action : Work) {
      try {
        Action();
      } catch (...) {
      }
    }
  }
  --State.Depth;
}

int TDispatchScope::Depth() {
  return State.Depth;
}

void RunAfterOutermostScope(std::function<void()> Action) {
  if (State.Depth > 0) {
    State.Deferred.push_back(std::move(Action));
    return;
  }
  TDispatchScope Scope;
  Action();
}

// The module holding this code (the control's DLL or the host program).
static HINSTANCE ModuleOfThisCode() {
  HMODULE Module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ModuleOfThisCode), &Module);
  return Module;
}

TNotifyWindow* TNotifyWindow::ForThread() {
  if (State.Window) return State.Window.get();
  HINSTANCE Instance = ModuleOfThisCode();
  WNDCLASSA Class{};
  if (!GetClassInfoA(Instance, WindowClassName, &Class)) {
    Class.lpfnWndProc = &TNotifyWindow::WindowProc;
    Class.hInstance = Instance;
    Class.lpszClassName = WindowClassName;
    if (!RegisterClassA(&Class)) return nullptr;
  }
  HWND Handle = CreateWindowExA(0, WindowClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                Instance, nullptr);
  if (!Handle) return nullptr;
  State.Window.reset(new TNotifyWindow());
  State.Window->FHandle = Handle;
  return State.Window.get();
}

UINT TNotifyWindow::RegisterMessage(TNotifyHandler Handler) {
  UINT Message = State.NextMessage;
  for (UINT Tries = 0; State.Messages.count(Message) && Tries < LastClientMessage; ++Tries)
    Message = Message >= LastClientMessage ? FirstClientMessage : Message + 1;
  State.NextMessage = Message >= LastClientMessage ? FirstClientMessage : Message + 1;
  State.Messages[Message] = std::make_shared<TNotifyHandler>(std::move(Handler));
  return Message;
}

void TNotifyWindow::DestroyIfUnused() {
  if (!State.Window || !State.Messages.empty() || !State.Timers.empty()) return;
  DestroyWindow(State.Window->FHandle);
  State.Window.reset();
  UnregisterClassA(WindowClassName, ModuleOfThisCode());
}

bool TNotifyWindow::Exists() {
  return State.Window != nullptr;
}

void TNotifyWindow::UnregisterMessage(UINT Message) {
  State.Messages.erase(Message);
}

UINT_PTR TNotifyWindow::RegisterTimer(TNotifyHandler Handler) {
  UINT_PTR Id = State.NextTimer++;
  State.Timers[Id] = std::make_shared<TNotifyHandler>(std::move(Handler));
  return Id;
}

void TNotifyWindow::UnregisterTimer(UINT_PTR Id) {
  KillTimer(FHandle, Id);
  State.Timers.erase(Id);
}

void TNotifyWindow::Dispatch(UINT Message, WPARAM WParam, LPARAM LParam) {
  std::shared_ptr<TNotifyHandler> Handler;
  if (Message == WM_TIMER) {
    auto Found = State.Timers.find(WParam);
    if (Found != State.Timers.end()) Handler = Found->second;
  } else {
    auto Found = State.Messages.find(Message);
    if (Found != State.Messages.end()) Handler = Found->second;
  }
  if (!Handler) return;
  TDispatchScope Scope;
  (*Handler)(WParam, LParam);
}

LRESULT CALLBACK TNotifyWindow::WindowProc(HWND Window, UINT Message, WPARAM WParam,
                                           LPARAM LParam) {
  if (Message == WM_TIMER || (Message >= FirstClientMessage && Message <= LastClientMessage)) {
    if (State.Window && State.Window->FHandle == Window) {
      try {
        State.Window->Dispatch(Message, WParam, LParam);
      } catch (...) {
        // A notification handler has no caller to report to.
      }
    }
    return 0;
  }
  return DefWindowProcA(Window, Message, WParam, LParam);
}

}  // namespace murmo
