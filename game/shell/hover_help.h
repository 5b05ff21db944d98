// Hover help: a control of a dialog shows its help text in the dialog's box 1010 while the mouse
// is over it.
#pragma once

#include <cstddef>

#include "platform/user/dialog.h"
#include "platform/win/types.h"

constexpr int kHelpBox = 1010;

// Gives the control a help text (kept, not copied: the texts are the program's own).
void AttachHoverHelp(win::HWND control, const char* text);
struct HoverHelpText {
  int control;
  const char* text;
};
// Gives each control of the dialog in the list its help text.
template <size_t N>
void AttachHoverHelps(win::HWND dialog, const HoverHelpText (&texts)[N]) {
  for (const HoverHelpText& t : texts) AttachHoverHelp(win::GetDlgItem(dialog, t.control), t.text);
}
win::LRESULT HoverHelpWndProc(win::HWND control, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
