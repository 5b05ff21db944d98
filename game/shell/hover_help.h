// Hover help: a control of a dialog shows its help text in the dialog's box 1010 while the mouse
// is over it.
#pragma once

#include "platform/win/types.h"

constexpr int kHelpBox = 1010;

// Gives the control a help text (kept, not copied: the texts are the program's own).
void AttachHoverHelp(win::HWND control, const char* text);
win::LRESULT HoverHelpWndProc(win::HWND control, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
