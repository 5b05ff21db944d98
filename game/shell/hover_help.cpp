// Hover help: the record {previous procedure, text} rides on the control as its user data.
#include "game/shell/hover_help.h"

#include "platform/user/dialog.h"
#include "platform/win/using.h"

namespace {

// Shows a help text in the dialog's kHelpBox while the mouse is over a control, by subclassing
// that control. AttachHoverHelp stores the earlier window procedure and the text in a heap record,
// which HoverHelpWndProc looks up on every message and frees on WM_DESTROY. Messages that find a
// record still end in the earlier procedure, so the control keeps its behaviour.
struct HoverHelp {
  WNDPROC previous;
  const char* text;
};

}  // namespace

void AttachHoverHelp(HWND control, const char* text) {
  if (!control) return;
  auto* help = new HoverHelp{reinterpret_cast<WNDPROC>(GetWindowLongPtrA(control, GWLP_WNDPROC)), text};
  // The record goes in before the procedure is swapped, so HoverHelpWndProc finds it from its
  // first message on.
  SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(help));
  SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HoverHelpWndProc));
}

LRESULT HoverHelpWndProc(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* help = reinterpret_cast<HoverHelp*>(GetWindowLongPtrA(control, GWLP_USERDATA));
  if (!help) return DefWindowProcA(control, message, wparam, lparam);
  // Copied out because WM_DESTROY deletes the record before the final call below.
  WNDPROC previous = help->previous;
  switch (message) {
    case WM_MOUSEMOVE:
      if ((wparam & MK_LBUTTON) == 0) {
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ClientToScreen(control, &p);
        RECT r;
        GetWindowRect(control, &r);
        HWND dialog = GetParent(control);
        if (PtInRect(&r, p)) {
          SetDlgItemTextA(dialog, kHelpBox, help->text);
          // Capture keeps the moves coming after the pointer leaves the control; the first one
          // outside clears the text.
          SetCapture(control);
        } else {
          SetDlgItemTextA(dialog, kHelpBox, "");
          ReleaseCapture();
        }
      }
      break;
    case WM_LBUTTONDOWN:
      SetCapture(control);
      break;
    case WM_DESTROY:
      SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      SetWindowLongPtrA(control, GWLP_USERDATA, 0);
      delete help;
      break;
    default:
      break;
  }
  return CallWindowProcA(previous, control, message, wparam, lparam);
}
