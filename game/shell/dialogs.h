// The settings and information dialogs of the menu, and the colour conversions of the colour
// dialog.
#pragma once

#include "platform/win/types.h"

win::INT_PTR SoundDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
win::INT_PTR WndColorDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
win::INT_PTR EffectsDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
win::INT_PTR SysInfoDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
win::INT_PTR AboutDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);

// h 0-359, s and v 0-255; a COLORREF (red in the low byte).
win::COLORREF HsvToRgb(int hue, int saturation, int value);
struct Hsv {
  int hue, saturation, value;
};
Hsv RgbToHsv(win::COLORREF colour);
