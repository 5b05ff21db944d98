// What the platform's controls share (controls.cpp, trackbar.cpp, list_view.cpp). Not a public header.
#pragma once

#include <memory>
#include <string>

#include "platform/user/internal.h"

namespace win::user::detail {

void SetData(HWND h, std::shared_ptr<ControlData> data);
std::shared_ptr<ControlData> RawData(HWND h);
template <class T>
std::shared_ptr<T> Data(HWND h) {
  return std::dynamic_pointer_cast<T>(RawData(h));
}

// The control's state: made on WM_NCCREATE, else the one it has (null for none).
template <class T>
std::shared_ptr<T> StateOf(HWND h, UINT message) {
  if (message != WM_NCCREATE) return Data<T>(h);
  auto d = std::make_shared<T>();
  SetData(h, d);
  return d;
}

// Runs paint(dc) between BeginPaint and EndPaint.
template <class F>
void Paint(HWND h, F&& paint) {
  PAINTSTRUCT ps;
  if (HDC dc = BeginPaint(h, &ps)) {
    paint(dc);
    EndPaint(h, &ps);
  }
}

// The focus and enable messages of a control that shows its focus: focused follows the focus and
// the control is drawn again. False, with nothing done, for any other message.
bool RedrawOnFocusOrEnable(HWND h, UINT message, bool& focused);
void NotifyParent(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
DWORD StyleOf(HWND h);
std::string TextOf(HWND h);

LRESULT TrackbarProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ProgressProc(HWND h, UINT m, WPARAM w, LPARAM l);
LRESULT ListViewProc(HWND h, UINT m, WPARAM w, LPARAM l);

}  // namespace win::user::detail
