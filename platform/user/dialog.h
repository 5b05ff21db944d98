// Dialog boxes and message boxes. Dialog templates come from the program's resources
// (platform/user/resource.h); the controls are the platform's own (platform/user/controls.h),
// drawn with its GDI in a plain style. A dialog is a top-level window of its own; its picture is
// composed from the pictures its controls paint.
//
// DialogBoxParamA runs a modal loop on the calling thread: every message of the thread keeps being
// dispatched (timers, posted messages, the music window's notifications), the owner is disabled
// meanwhile and shows the picture it last presented. A WM_QUIT that arrives ends the loop and is
// posted again. Any thread may run dialogs; each has its own queue.
//
// Keys in a dialog (IsDialogMessageA, which the modal loop calls): Enter is the default button
// (IDOK when there is none), Escape IDCANCEL, Tab and Shift+Tab move the focus among the tab
// stops, Space clicks the focused button. WM_CLOSE becomes WM_COMMAND IDCANCEL.
#pragma once

#include <functional>
#include <string>

#include "platform/user/user.h"
#include "platform/win/types.h"

namespace win {

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;
constexpr UINT WM_NEXTDLGCTL = 0x0028;
// SetWindowLongPtrA(dialog, DWLP_MSGRESULT, r): what a dialog procedure that handled a message
// (WM_NOTIFY above all) answers for it.
constexpr int DWLP_MSGRESULT = 0;
// A control that wants the dialog's keys (Return, Escape, Tab) answers WM_GETDLGCODE with
// DLGC_WANTALLKEYS: the dialog manager then passes them to it.
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

// -1 when the template is missing or the dialog cannot be made, else the EndDialog result.
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
inline INT_PTR DialogBoxA(HINSTANCE hInstance, LPCSTR lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc) {
  return DialogBoxParamA(hInstance, lpTemplate, hWndParent, lpDialogFunc, 0);
}
// A modeless dialog; it shows itself when its template says so ("visible").
HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
inline HWND CreateDialogA(HINSTANCE hInstance, LPCSTR lpName, HWND hWndParent, DLGPROC lpDialogFunc) {
  return CreateDialogParamA(hInstance, lpName, hWndParent, lpDialogFunc, 0);
}
// Ends a modal dialog with the result (it is hidden at once and destroyed when its loop ends).
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg);

HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and unchecks the other buttons from nIDFirstButton to nIDLastButton.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);

// --- Message boxes --------------------------------------------------------------------------------

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

// MB_OK, MB_OKCANCEL and MB_YESNO with an icon and a default button; a modal box with or without
// owner. Returns the button's id; Escape (and the close box) answer IDCANCEL where there is a
// Cancel button and IDOK for a lone OK button, and do nothing for Yes/No.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// --- System parameters -----------------------------------------------------------------------------

constexpr UINT SPI_GETWORKAREA = 0x0030;
// SPI_GETWORKAREA: the screen's rectangle (the desktop keeps no task bar of its own here).
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// --- Not Windows: driving dialogs from tests ---------------------------------------------------------

namespace user {

// Called on the dialog's thread each time a modal loop (a dialog box, a message box, a menu)
// has nothing waiting, with the loop's window; tests inject input or call the dialog here. Null
// removes it.
using ModalHook = std::function<void(HWND window)>;
void SetModalHook(ModalHook hook);

struct MessageBoxRequest {
  HWND owner;
  std::string text;     // code page 932
  std::string caption;  // code page 932
  UINT type;
};
// Answers message boxes without showing them: a policy that returns a button id answers the box
// with it; 0 shows the box. Null removes the policy.
using MessageBoxPolicy = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxPolicy(MessageBoxPolicy policy);

}  // namespace user

}  // namespace win
