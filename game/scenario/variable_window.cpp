/*
 * Shows the named script variables in a modeless dialog and writes edits back to them. The list's
 * row index doubles as the variable number, so filling, refreshing and editing all address a
 * variable by its row. An edit goes through SetScriptVar, which in turn calls
 * RefreshVariableWindow; that sends kRefreshValues to the dialog and rewrites the value column.
 * The window handle is shared by these functions and tells whether there is a window to refresh.
 */
#include "game/scenario/variable_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/scenario/variables.h"
#include "game/shell/shell.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

constexpr int kDialog = 114;
constexpr int kList = 1004;
// The user message that asks the window to show the current values.
constexpr UINT kRefreshValues = WM_USER + 1;
constexpr int kEditLimit = 80;

// Set only once CreateDialogParamA returns, so it is still null while WM_INITDIALOG runs;
// WM_DESTROY clears it, which lets the window be opened again.
HWND g_window = nullptr;
HWND g_edit = nullptr;  // the list's edit box while a value is edited

HWND List(HWND dialog) { return GetDlgItem(dialog, kList); }

// Rewrites the row's column 0. LVM_SETITEMTEXTA takes the row from wparam and needs no mask, and
// 16 bytes hold the longest value, 65535, with room to spare.
void SetRowValue(HWND list, int row) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(GetScriptVar(row)));
  LVITEMA item = {};
  item.iSubItem = 0;
  item.pszText = text;
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void ShowValues(HWND dialog) {
  HWND list = List(dialog);
  for (int row = 0; row < kNamedScriptVars; ++row) SetRowValue(list, row);
}

void AddColumn(HWND list, int index, const char* title, int width) {
  LVCOLUMNA column = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  column.cx = width;
  column.pszText = const_cast<char*>(title);
  column.iSubItem = index;
  SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

// Inserts the rows in ascending order, each at its own index, which sets up the match of row and
// variable number. The value is the item's own text and the name a subitem, because a list view
// edits labels in column 0 only.
void FillList(HWND dialog) {
  HWND list = List(dialog);
  AddColumn(list, 0, "Var", 30);
  AddColumn(list, 1, "Name", 200);
  for (int row = 0; row < kNamedScriptVars; ++row) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", static_cast<int>(GetScriptVar(row)));
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = value;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMA name = {};
    name.iSubItem = 1;
    name.pszText = const_cast<char*>(ScriptVarName(row));
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&name));
  }
}

// The dialog's lower right corner at (right, bottom), without activating it.
void PlaceCorner(HWND dialog, int right, int bottom, UINT flags) {
  RECT r;
  GetWindowRect(dialog, &r);
  // The size is subtracted to turn a corner into an origin: a dialog 200 wide with its right edge
  // at 640 starts at 440.
  SetWindowPos(dialog, nullptr, right - (r.right - r.left), bottom - (r.bottom - r.top), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | flags);
}

INT_PTR Notify(HWND dialog, const NMHDR* header) {
  if (header->idFrom != static_cast<UINT_PTR>(kList)) return FALSE;
  if (header->code == LVN_BEGINLABELEDITA) {
    g_edit = reinterpret_cast<HWND>(SendMessageA(List(dialog), LVM_GETEDITCONTROL, 0, 0));
    // A dialog procedure hands a notification's result over in DWLP_MSGRESULT and returns TRUE to
    // say it is there. FALSE here lets the edit begin.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);
    return TRUE;
  }
  if (header->code != LVN_ENDLABELEDITA) return FALSE;
  const auto* info = reinterpret_cast<const NMLVDISPINFOA*>(header);
  const HWND edit = g_edit;
  g_edit = nullptr;
  const int row = info->item.iItem;
  // A null text is a cancelled edit; else the edit box's text, up to 80 characters.
  if (info->item.pszText && row >= 0 && row < kNamedScriptVars) {
    // An empty or unavailable edit box falls back to the notification's text. Parsing stops at the
    // first character that is no digit, so "12ab" stores 12 and "ab" stores 0; 70000 is cut to
    // 4464 by SetScriptVar.
    char text[kEditLimit + 1] = {};
    if (!edit || GetWindowTextA(edit, text, sizeof text) <= 0) std::snprintf(text, sizeof text, "%s", info->item.pszText);
    SetScriptVar(row, static_cast<int>(std::strtol(text, nullptr, 10)));
  }
  // The row shows what the variable holds, not what was typed.
  if (row >= 0 && row < kNamedScriptVars) SetRowValue(List(dialog), row);
  // FALSE makes the list view reject the typed label, so the text just set from the variable
  // stays.
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, FALSE);
  return TRUE;
}

}  // namespace

INT_PTR VarListDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      PlaceCorner(dialog, 640, 480, SWP_NOACTIVATE);
      FillList(dialog);
      // Then beside the game, in the lower right corner of the screen a maximised window fills.
      const int width = GetSystemMetrics(SM_CXMAXIMIZED) - 2 * GetSystemMetrics(SM_CXFRAME);
      // A maximised window overhangs the screen by its frame on both sides, hence two frames off:
      // 1032 with a frame of 4 gives 1024.
      const int height = GetSystemMetrics(SM_CYMAXIMIZED) - 2 * GetSystemMetrics(SM_CYFRAME);
      PlaceCorner(dialog, width, height, SWP_NOACTIVATE);
      if (HWND main = TheShell().main_window) SetActiveWindow(main);
      ShowValues(dialog);
      // FALSE keeps the dialog manager from giving the focus to a control of this dialog.
      return FALSE;
    }
    case kRefreshValues:
      ShowValues(dialog);
      return TRUE;
    case WM_NOTIFY:
      return Notify(dialog, reinterpret_cast<const NMHDR*>(lparam));
    case WM_SIZE:
      MoveWindow(List(dialog), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      if (dialog == g_window) g_window = nullptr;
      g_edit = nullptr;
      return TRUE;
    default:
      (void)wparam;
      return FALSE;
  }
}

void OpenVariableWindow() {
  if (g_window) return;
  Shell& shell = TheShell();
  g_window = CreateDialogParamA(shell.instance, MAKEINTRESOURCEA(kDialog), shell.main_window, VarListDlgProc, 0);
  if (g_window) ShowWindow(g_window, SW_SHOWNOACTIVATE);
}

HWND GetVariableWindow() { return g_window; }

void RefreshVariableWindow() {
  // The message is sent, not posted: the caller waits until all the named rows are rewritten.
  if (g_window) SendMessageA(g_window, kRefreshValues, 0, 0);
}
