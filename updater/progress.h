// The progress dialog: a modal dialog on a thread of its own, so that the main thread can copy
// files while it keeps painting. The main thread reaches it only through its window.
#pragma once

#include "platform/win/using.h"

constexpr int IDC_PHASE_TEXT = 1000;
constexpr int IDC_FILE_TEXT = 1002;
constexpr int IDC_COMMAND_BAR = 1005;
constexpr int IDC_FILE_BAR = 1006;

// Refused while the dialog's thread runs; otherwise starts it and waits (10 ms steps) until the
// dialog's window exists or the thread has ended. Whether the thread runs.
BOOL StartProgressDialog(HINSTANCE instance, int dialog, HWND parent, const char* caption, const char* text);
BOOL IsProgressRunning();
// The dialog's window, or null before it exists and after it is gone.
HWND GetProgressWindow();
BOOL SetProgressText(const char* text);
BOOL SetProgressFile(const char* text);
// With setRange the bar's range becomes 0..value, else its position becomes value.
BOOL SetProgressBar(int control, int value, BOOL setRange);
BOOL SetCommandProgress(int value, BOOL setRange);
BOOL SetFileProgress(int value, BOOL setRange);
// Closes the dialog and waits for its thread to end.
void CloseProgressDialog();
