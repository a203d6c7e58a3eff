// TMurmoPanel: the control's window while it is in-place active: a 388 x 340 pixel child window of
// the container with the caption "Murmo" and one static label "Label1". It turns its window
// notifications into the control's panel events. Owned by TMurmoControl; UI thread only.
#pragma once

#include <windows.h>

namespace murmo {

class TMurmo;

namespace com {

class TMurmoPanel {
 public:
  static constexpr int DefaultWidth = 388;
  static constexpr int DefaultHeight = 340;

  // Creates the window as a child of Parent at Position; check Handle() for success.
  TMurmoPanel(TMurmo& Control, HWND Parent, const RECT& Position);
  ~TMurmoPanel();
  TMurmoPanel(const TMurmoPanel&) = delete;
  TMurmoPanel& operator=(const TMurmoPanel&) = delete;

  HWND Handle() const { return Window; }
  void SetColor(COLORREF Color);
  // afbNone, afbSingle, afbSunken or afbRaised: no border, a line, a sunken or a raised edge.
  void SetBorderStyle(int Style);

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);

  TMurmo& Control;
  HWND Window = nullptr;
  HWND Label = nullptr;
  HBRUSH Background = nullptr;
};

}  // namespace com
}  // namespace murmo
