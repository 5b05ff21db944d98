// Start-up and shutdown of the game program: WinMain's steps, the teardown, and the two dialogs
// only start-up uses (the notice after an abnormal end, the launcher).
#pragma once

#include "platform/win/types.h"

// The whole start-up, main loop and teardown (WinMain's body): -1 when another copy runs with
// the same command line, else 0.
int RunGame(win::HINSTANCE instance, const char* command_line);

win::INT_PTR NoticeDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
// The dialog's parameter is the desktop's colour depth.
win::INT_PTR LauncherDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
