// The main window of the game and its procedure, and the typed-word buffer.
#pragma once

#include "platform/win/types.h"

// String resources of this installation: the support address, the web page and the about box's
// second line.
constexpr int kSupportAddressString = 9001;
constexpr int kWebPageString = 9002;
constexpr int kAboutLineString = 9003;

// The window (not yet visible), or null when a window of class "vtrl" with the game's title
// exists or the class cannot be registered.
win::HWND CreateMainWindow(win::HINSTANCE instance);
// The windowed style with the menu, or the full-screen popup; the client area 640 x 480; shown.
void SetWindowStyle(win::HWND window, int windowed);
win::LRESULT MainWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
// Null empties the buffer (0); else 1 when the buffer ends with the word (ASCII case ignored),
// which then empties it.
int MatchTypedWord(const char* word);
