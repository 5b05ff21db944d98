// Menus and accelerator tables: menus loaded from the program's resources or built at run time,
// the menu bar of a top-level window (drawn by the platform above the client area; in full
// screen over the top rows of the picture), popup menus, and accelerator keys.
//
// The menu bar and the popups are drawn over the window's picture and run their own loop while
// open: the window gets WM_ENTERMENULOOP, WM_INITMENU and WM_INITMENUPOPUP before a popup
// shows, WM_EXITMENULOOP when the loop ends, and then a posted WM_COMMAND for the chosen item.
// Messages of the thread that are not the menu's input keep being dispatched while it is open.
#pragma once

#include "platform/user/user.h"
#include "platform/win/types.h"

namespace win {

// Item flags (AppendMenuA, ModifyMenuA, EnableMenuItem, CheckMenuItem, GetMenuState).
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

// TrackPopupMenu.
constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Accelerator flags.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

// Messages of the non-client area that the menu bar uses.
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr int HTMENU = 5;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU hMenu);
// The program's menu resource (MAKEINTRESOURCEA(n) or "#n").
HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
HMENU GetSubMenu(HMENU hMenu, int nPos);
int GetMenuItemCount(HMENU hMenu);
// The id of the item at a position; -1 for a popup, 0 for a separator.
UINT GetMenuItemID(HMENU hMenu, int nPos);
// The item's MF_ state bits, or -1 when there is no such item. By command, submenus are searched.
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
// Replaces the item's flags, id (or submenu with MF_POPUP) and text.
BOOL ModifyMenuA(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
// Return the previous state (MF_ENABLED/MF_GRAYED/MF_DISABLED, MF_CHECKED/MF_UNCHECKED), or -1.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
DWORD CheckMenuItem(HMENU hmenu, UINT uIDCheckItem, UINT uCheck);
BOOL DrawMenuBar(HWND hWnd);
// Runs the popup at a screen point until an item is chosen or the menu is dismissed. With
// TPM_RETURNCMD returns the chosen id (0 for none) and posts nothing; otherwise posts WM_COMMAND
// to the window and returns whether an item was chosen.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);

struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
using LPACCEL = ACCEL*;

HACCEL LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName);
HACCEL CreateAcceleratorTableA(LPACCEL paccel, int cAccel);
BOOL DestroyAcceleratorTable(HACCEL hAccel);
// WM_KEYDOWN and WM_SYSKEYDOWN of a virtual key of the table, with exactly its Shift, Ctrl and
// Alt: sends WM_COMMAND (high word 1) to the window, after WM_INITMENU and WM_INITMENUPOPUP when
// the command is an item of the window's menu; a grayed or disabled item sends no command. True
// when the key belonged to the table.
int TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

}  // namespace win
