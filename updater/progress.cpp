#include "updater/progress.h"

#include <atomic>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/time.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/user.h"

namespace {

// Shared by the two threads: the main thread starts and joins the thread and reads the window;
// the dialog's thread publishes and withdraws the window and says when it ends.
std::atomic<HANDLE> g_thread{INVALID_HANDLE_VALUE};
std::atomic<bool> g_thread_running{false};
std::atomic<HWND> g_window{nullptr};

// Set by the main thread before the dialog's thread starts, read by that thread only.
HINSTANCE g_instance = nullptr;
int g_template = 0;
HWND g_parent = nullptr;
std::string g_caption;
std::string g_text;

INT_PTR ProgressDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, g_caption.c_str());
      SetDlgItemTextA(dialog, IDC_PHASE_TEXT, g_text.c_str());
      SetDlgItemTextA(dialog, IDC_FILE_TEXT, "");
      g_window.store(dialog);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, 0);
      return TRUE;
    case WM_DESTROY:
      g_window.store(nullptr);
      return FALSE;
    default:
      return FALSE;
  }
}

DWORD ProgressThread(LPVOID) {
  DialogBoxParamA(g_instance, MAKEINTRESOURCEA(g_template), g_parent, ProgressDialogProc, 0);
  g_window.store(nullptr);
  g_thread_running.store(false);
  return 0;
}

}  // namespace

BOOL StartProgressDialog(HINSTANCE instance, int dialog, HWND parent, const char* caption, const char* text) {
  if (g_thread_running.load()) return FALSE;
  // A thread that ended on its own is joined before another starts.
  HANDLE old = g_thread.exchange(INVALID_HANDLE_VALUE);
  if (old != INVALID_HANDLE_VALUE) {
    WaitForSingleObject(old, INFINITE);
    CloseHandle(old);
  }
  g_instance = instance;
  g_template = dialog;
  g_parent = parent;
  g_caption = caption ? caption : "";
  g_text = text ? text : "";
  g_thread_running.store(true);
  HANDLE thread = CreateThread(nullptr, 0, ProgressThread, nullptr, 0, nullptr);
  if (!thread) {
    g_thread_running.store(false);
    return FALSE;
  }
  g_thread.store(thread);
  while (g_window.load() == nullptr && g_thread_running.load()) Sleep(10);
  return g_thread_running.load() ? TRUE : FALSE;
}

BOOL IsProgressRunning() { return g_thread_running.load() ? TRUE : FALSE; }

HWND GetProgressWindow() { return g_window.load(); }

BOOL SetProgressText(const char* text) {
  HWND window = g_window.load();
  if (!window) return FALSE;
  return SetDlgItemTextA(window, IDC_PHASE_TEXT, text ? text : "");
}

BOOL SetProgressFile(const char* text) {
  HWND window = g_window.load();
  if (!window) return FALSE;
  return SetDlgItemTextA(window, IDC_FILE_TEXT, text ? text : "");
}

BOOL SetProgressBar(int control, int value, BOOL setRange) {
  HWND window = g_window.load();
  if (!window) return FALSE;
  // The 32-bit range: a large file in 4 KB chunks has more than 65535 of them.
  if (setRange)
    SendDlgItemMessageA(window, control, PBM_SETRANGE32, 0, static_cast<LPARAM>(value));
  else
    SendDlgItemMessageA(window, control, PBM_SETPOS, static_cast<WPARAM>(value), 0);
  return TRUE;
}

BOOL SetCommandProgress(int value, BOOL setRange) { return SetProgressBar(IDC_COMMAND_BAR, value, setRange); }

BOOL SetFileProgress(int value, BOOL setRange) { return SetProgressBar(IDC_FILE_BAR, value, setRange); }

void CloseProgressDialog() {
  HWND window = g_window.load();
  if (window) PostMessageA(window, WM_CLOSE, 0, 0);
  HANDLE thread = g_thread.exchange(INVALID_HANDLE_VALUE);
  if (thread == INVALID_HANDLE_VALUE) return;
  // The thread is joined, so that nothing of the dialog outlives the run.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
