// The variable list window (dialog 114 "変数一覧"): a hidden debug window of the scenario that
// lists the named script variables with their values and lets them be edited. Typing the word
// "tallowed" while the game runs in a window opens it (the scenario's frame routine asks).
#pragma once

#include "platform/win/types.h"

// Opens the window as a modeless dialog of the main window; nothing when it is open already.
void OpenVariableWindow();
// The open window, null when closed.
win::HWND GetVariableWindow();
// Tells the open window to show the current values (nothing when closed).
void RefreshVariableWindow();

win::INT_PTR VarListDlgProc(win::HWND dialog, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
