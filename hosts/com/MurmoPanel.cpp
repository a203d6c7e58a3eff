/*
 * Creates and runs the child window that shows the control's panel. The constructor registers the
 * window class once per module instance and creates the window, passing `this` as the create
 * parameter. WindowProc binds the window to its panel through GWLP_USERDATA at WM_NCCREATE. It
 * then routes each later message, inside a dispatch scope, to HandleMessage, which forwards focus,
 * click, key and paint events to the TMurmo. Clearing the user data on destruction or WM_NCDESTROY
 * stops messages from reaching a panel that is gone.
 */
#include "MurmoPanel.h"

#include "ComModule.h"
#include "control/MurmoImpl.h"
#include "platform/win32/Win32Dispatch.h"

namespace murmo {
namespace com {

namespace {

const char* const PanelClassName = "MurmoPanel";

}  // namespace

TMurmoPanel::TMurmoPanel(TMurmo& Control, HWND Parent, const RECT& Position) : Control(Control) {
  HINSTANCE Instance = ModuleInstance();
  WNDCLASSA Class{};
  // The class is registered only when this module instance does not have it yet, so later panels
  // reuse it.
  if (!GetClassInfoA(Instance, PanelClassName, &Class)) {
    Class.style = CS_DBLCLKS;
    Class.lpfnWndProc = &TMurmoPanel::WindowProc;
    Class.hInstance = Instance;
    Class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    Class.lpszClassName = PanelClassName;
    RegisterClassA(&Class);
  }
  Background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  std::string Caption;
  Control.GetCaption(Caption);
  // Passing `this` lets WindowProc set Window and dispatch WM_CREATE (and so PanelCreate) before
  // CreateWindowExA returns.
  Window = CreateWindowExA(WS_EX_CONTROLPARENT, PanelClassName, Caption.c_str(),
                           WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP,
                           Position.left, Position.top, Position.right - Position.left,
                           Position.bottom - Position.top, Parent, nullptr, Instance, this);
  if (Window)
    Label = CreateWindowExA(0, "STATIC", "Label1", WS_CHILD | WS_VISIBLE, 8, 8, 80, 16, Window,
                            nullptr, Instance, nullptr);
}

TMurmoPanel::~TMurmoPanel() {
  if (Window) {
    // Clearing the user data first sends messages raised during DestroyWindow to DefWindowProcA
    // instead of this object, which is being destroyed.
    SetWindowLongPtrA(Window, GWLP_USERDATA, 0);
    DestroyWindow(Window);
  }
  if (Background) DeleteObject(Background);
}

void TMurmoPanel::SetColor(COLORREF Color) {
  // Only the brush is replaced; invalidating with erase makes WM_ERASEBKGND fill the area with the
  // new colour.
  if (Background) DeleteObject(Background);
  Background = CreateSolidBrush(Color);
  if (Window) InvalidateRect(Window, nullptr, TRUE);
}

void TMurmoPanel::SetBorderStyle(int Style) {
  if (!Window) return;
  // Every border bit is cleared first, so style 0 or any unknown value leaves no border; 1 draws a
  // line, 2 a sunken edge and 3 a dialog frame.
  LONG_PTR Plain = GetWindowLongPtrA(Window, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_BORDER);
  LONG_PTR Extended =
      GetWindowLongPtrA(Window, GWL_EXSTYLE) &
      ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE);
  if (Style == 1) Plain |= WS_BORDER;
  if (Style == 2) Extended |= WS_EX_CLIENTEDGE;
  if (Style == 3) Extended |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
  SetWindowLongPtrA(Window, GWL_STYLE, Plain);
  SetWindowLongPtrA(Window, GWL_EXSTYLE, Extended);
  // SWP_FRAMECHANGED makes Windows recompute and redraw the non-client frame with the new styles.
  SetWindowPos(Window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

LRESULT CALLBACK TMurmoPanel::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* Create = reinterpret_cast<CREATESTRUCTA*>(LParam);
    SetWindowLongPtrA(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
    reinterpret_cast<TMurmoPanel*>(Create->lpCreateParams)->Window = Window;
  }
  auto* Panel = reinterpret_cast<TMurmoPanel*>(GetWindowLongPtrA(Window, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE, or after the user data was cleared, have no panel and get
  // default handling.
  if (!Panel) return DefWindowProcA(Window, Message, WParam, LParam);
  TDispatchScope Scope;
  // Exceptions from the control's handlers are swallowed and answered with 0, so they never unwind
  // through the system's message dispatch.
  try {
    return Panel->HandleMessage(Message, WParam, LParam);
  } catch (...) {
    return 0;
  }
}

LRESULT TMurmoPanel::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_CREATE:
      Control.PanelCreate();
      return 0;
    case WM_NCDESTROY:
      // Destroyed with its parent: forget the handles.
      SetWindowLongPtrA(Window, GWLP_USERDATA, 0);
      Window = nullptr;
      Label = nullptr;
      return 0;
    case WM_SETFOCUS:
      Control.PanelActivate();
      return 0;
    case WM_KILLFOCUS:
      Control.PanelDeactivate();
      return 0;
    case WM_LBUTTONUP:
      Control.PanelClick();
      return 0;
    case WM_LBUTTONDBLCLK:
      Control.PanelDblClick();
      return 0;
    case WM_CHAR: {
      // Only the low byte of the character code in WParam reaches the control.
      char Key = static_cast<char>(WParam);
      Control.PanelKeyPress(Key);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT Area;
      GetClientRect(Window, &Area);
      FillRect(reinterpret_cast<HDC>(WParam), &Area, Background);
      // Returning 1 tells Windows the background is already erased.
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT Paint;
      // BeginPaint and EndPaint validate the update region, so WM_PAINT is not sent again; the
      // control's paint handler runs after them.
      BeginPaint(Window, &Paint);
      EndPaint(Window, &Paint);
      Control.PanelPaint();
      return 0;
    }
    default:
      return DefWindowProcA(Window, Message, WParam, LParam);
  }
}

}  // namespace com
}  // namespace murmo
