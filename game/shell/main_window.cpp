// The main window: its class and styles, the menu bar in full screen, the common handling of its
// messages and the menu commands; and the typed-word buffer.
#include "game/shell/main_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/files/settings.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "game/shell/dialogs.h"
#include "game/shell/shell.h"
#include "platform/registry/registry.h"
#include "platform/user/dialog.h"
#include "platform/user/menu.h"
#include "platform/user/resource.h"
#include "platform/user/shell.h"
#include "platform/win/using.h"

namespace {

// Creates the game's window, switches it between the windowed and full-screen styles, and handles
// its messages. MainWndProc first does what must happen in every state, then offers the message to
// the current frame mode's handler, and last does the default work, where menu choices reach
// Command and typed characters reach the buffer that MatchTypedWord tests. Anything that holds up
// the loop, such as a dialog, restarts the frame clock afterwards so the game doesn't see the lost
// time. The pause and single-step state is shared with RunLoopOnce through Loop().
const char* const kClassName = "vtrl";
const char* const kTitle = "ヴァントレル";
constexpr DWORD kWindowedStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFullScreenStyle = WS_POPUP;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The last typed characters (at most 79).
char g_typed[80];

bool IsFull() { return DD_IsFullScreen() != 0; }

void ShowGdi() {
  // Dialogs and menus are drawn by GDI, so in full screen its surface has to be the visible one
  // first.
  if (IsFull()) DD_FlipToGDISurface();
}

// A modal dialog of the menu, over the game, then the clock restarted.
void MenuDialog(int id, DLGPROC proc) {
  ShowGdi();
  DialogBoxParamA(TheShell().instance, MAKEINTRESOURCEA(static_cast<WORD>(id)), TheShell().main_window, proc, 0);
  RestartFrameClock();
}

bool Ask(HWND window, const char* text) {
  // The second button, No, is the default, so pressing Enter straight away declines.
  return MessageBoxA(window, text, "確認", MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2) == IDYES;
}

void CloseWithConfirmation(HWND window) {
  ShowGdi();
  if (Ask(window, "本当に終了してもよろしいですか？")) {
    ShowWindow(window, SW_HIDE);
    // WM_DESTROY then saves the window place and posts the quit message that ends the loop, so
    // only a refusal needs the clock restarted.
    DestroyWindow(window);
  } else {
    RestartFrameClock();
  }
}

void BackToTitle(HWND window) {
  ShowGdi();
  if (!Ask(window, "タイトルに戻ってもよろしいですか？")) {
    RestartFrameClock();
    return;
  }
  LeaveEveryScreen();
  ScreenCalls& s = Screens();
  if (s.exec_script)
    s.exec_script(GetPath(PATH_SCRIPT, "start"), "continue");
  else
    WriteLog("%s", "Cannot return to the title: there is no script player to run \"start\" at \"continue\".");
  RestartFrameClock();
}

void OpenWebPage() {
  char page[260] = {};
  LoadStringA(TheShell().instance, kWebPageString, page, sizeof page);
  ShowGdi();
  // The page stays empty when the string resource can't be loaded, and then nothing is opened.
  if (page[0]) ShellExecuteA(nullptr, "open", page, nullptr, nullptr, SW_SHOWNORMAL);
  RestartFrameClock();
}

void Command(HWND window, int id) {
  switch (id) {
    case 40001: CloseWithConfirmation(window); return;
    case 40005: MenuDialog(105, AboutDlgProc); return;
    case 40012: BackToTitle(window); return;
    // Only the flag changes here; InitMenuPopup sets the check mark from it when a menu next
    // opens.
    case 40066: Flags().text_skip = !Flags().text_skip; return;
    case 40068: MenuDialog(115, WndColorDlgProc); return;
    case 40077: MenuDialog(137, SoundDlgProc); return;
    case 40078: MenuDialog(143, SysInfoDlgProc); return;
    case 40084: OpenWebPage(); return;
    case 40090:
      MenuDialog(145, EffectsDlgProc);
      if (Screens().invalidate_message_window) Screens().invalidate_message_window();
      return;
    default:
      // The save and load slots: each acts only on ids of its own slots.
      if (Screens().save_game) Screens().save_game(id);
      if (Screens().load_game) Screens().load_game(id);
      return;
  }
}

// Item states are worked out from the flags each time a popup opens, so code that changes a flag
// needn't touch the menu.
void InitMenuPopup(HMENU menu) {
  Shell& shell = TheShell();
  HMENU bar = shell.menu;
  CheckMenuItem(bar, 40066, MF_BYCOMMAND | (Flags().text_skip ? MF_CHECKED : MF_UNCHECKED));
  HMENU file = GetSubMenu(bar, 0);
  // The Load and Save submenus are the first two items of the File menu.
  EnableMenuItem(file, 0, MF_BYPOSITION | (Flags().load ? MF_ENABLED : MF_GRAYED));
  // Without a script_time entry the time counts as 0, which greys Save even when its flag is set.
  const int time = Screens().script_time ? Screens().script_time() : 0;
  EnableMenuItem(file, 1, MF_BYPOSITION | (Flags().save && time != 0 ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(bar, 40012, MF_BYCOMMAND | (Flags().back_to_title ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(bar, 40084, MF_BYCOMMAND | (IsFull() ? MF_GRAYED : MF_ENABLED));
  if (Screens().update_save_menu) Screens().update_save_menu(menu);
}

void TypeCharacter(WPARAM c) {
  size_t n = std::strlen(g_typed);
  if (n > 78) {
    // With 79 characters held, moving 79 bytes drops the oldest and brings the terminator along.
    // The new character then lands at index 78 and its terminator at 79, the last byte of the
    // buffer.
    std::memmove(g_typed, g_typed + 1, n);
    --n;
  }
  g_typed[n] = static_cast<char>(c & 0xFF);
  g_typed[n + 1] = '\0';
}

}  // namespace

void LeaveEveryScreen() {
  ScreenCalls& s = Screens();
  if (s.leave_field) s.leave_field(1);
  // The battle is dropped with write_back 0 and reset 1.
  if (s.abort_battle) s.abort_battle(0, 1);
  if (s.leave_place_map) s.leave_place_map();
  if (s.reset_scene) s.reset_scene();
  if (s.release_title_images) s.release_title_images();
  if (s.end_staff_roll) s.end_staff_roll();
}

HWND CreateMainWindow(HINSTANCE instance) {
  if (FindWindowA(kClassName, kTitle)) return nullptr;
  Shell& shell = TheShell();
  shell.menu = LoadMenuA(instance, MAKEINTRESOURCEA(102));
  WNDCLASSA wc{};
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(103));
  wc.lpszClassName = kClassName;
  if (!RegisterClassA(&wc)) return nullptr;
  RECT r{0, 0, kWidth, kHeight};
  // No menu is counted here because the window is created without one; SetWindowStyle attaches it
  // and resizes.
  AdjustWindowRectEx(&r, kWindowedStyle, FALSE, WS_EX_APPWINDOW);
  const int width = r.right - r.left, height = r.bottom - r.top;
  LONG place[4] = {0, 0, 0, 0};
  RegReadValue("Main", "WindowRect", place, sizeof place);
  // Only the left and top of the saved rectangle are used, as the size is fixed. A saved x of 1900
  // on a 1920-wide screen with a 646-wide window becomes 1274, so the window stays reachable after
  // a change of resolution.
  int x = std::max<LONG>(place[0], 0), y = std::max<LONG>(place[1], 0);
  x = std::min(x, GetSystemMetrics(SM_CXSCREEN) - width);
  y = std::min(y, GetSystemMetrics(SM_CYSCREEN) - height);
  return CreateWindowExA(WS_EX_APPWINDOW, kClassName, kTitle, kWindowedStyle, x, y, width, height, nullptr, nullptr,
                         instance, nullptr);
}

void SetWindowStyle(HWND window, int windowed) {
  const DWORD style = windowed ? kWindowedStyle : kFullScreenStyle;
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
  SetMenu(window, windowed ? TheShell().menu : nullptr);
  RECT r{0, 0, kWidth, kHeight};
  // The menu row is counted only in the windowed style, which keeps the client area at 640 x 480
  // in both.
  AdjustWindowRectEx(&r, style, windowed ? TRUE : FALSE, WS_EX_APPWINDOW);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  ShowWindow(window, SW_SHOW);
}

int MatchTypedWord(const char* word) {
  if (word == nullptr) {
    g_typed[0] = '\0';
    return 0;
  }
  size_t n = std::strlen(g_typed), w = std::strlen(word);
  // Also keeps the unsigned n - w below from wrapping around.
  if (w > n) return 0;
  for (size_t i = 0; i < w; ++i)
    if (std::tolower(static_cast<unsigned char>(g_typed[n - w + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return 0;
  // Emptying the buffer makes one typing of a word count once.
  g_typed[0] = '\0';
  return 1;
}

// A mode handler that answers 0 ends the message, so it can withhold even WM_CLOSE or WM_KEYDOWN
// from the common handling below. The first switch runs before it and also while paused.
LRESULT MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Shell& shell = TheShell();
  LoopState& loop = Loop();
  switch (message) {
    case WM_ACTIVATEAPP:
      loop.active = wparam != 0;
      // Regaining activity clears the pause, including one set with the Pause key.
      loop.paused = !loop.active;
      if (!loop.active && IsFull()) ShowWindow(window, SW_SHOWMINNOACTIVE);
      break;
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing.
      WPARAM command = wparam & 0xFFF0;
      if (command == SC_MONITORPOWER) return 0;
      // Full screen lets through only closing and the menu commands; a minimised window is exempt
      // so that it can be restored.
      if (IsFull() && !IsIconic(window) && command != SC_CLOSE && command != SC_MOUSEMENU && command != SC_KEYMENU)
        return 0;
      break;
    }
    case WM_MOUSEMOVE:
      if (IsFull()) {
        const bool shown = GetMenu(window) != nullptr;
        // Touching the top row with no button held brings up the menu bar, and the next move in
        // the client area removes it. While it is there, UpdateGameFrame returns early in full
        // screen and doesn't draw over it.
        if (!shown && GET_Y_LPARAM(lparam) == 0 && (wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) {
          DD_FlipToGDISurface();
          SetMenu(window, shell.menu);
        } else if (shown) {
          SetMenu(window, nullptr);
        }
      }
      break;
    default:
      break;
  }
  // While paused the mode sees no messages, so keys and clicks can't change the game.
  if (!loop.paused) {
    if (ModeHandler handler = GetFrameModeRoutines(FrameMode).handler)
      if (handler(window, message, wparam, lparam) == 0) return 0;
  }
  switch (message) {
    case WM_CHAR:
      TypeCharacter(wparam);
      return 0;
    case WM_DESTROY:
      // A full-screen position is not saved, so the last windowed one survives.
      if (!IsFull()) {
        RECT r;
        GetWindowRect(window, &r);
        LONG place[4] = {r.left, r.top, r.right, r.bottom};
        RegWriteValue("Main", "WindowRect", REG_BINARY, place, sizeof place);
      }
      PostQuitMessage(0);
      break;
    case WM_PAINT: {
      D3DContext* d3d = D3D_GetContext();
      if (d3d && d3d->dd && d3d->dd->primary) {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        // Zero elapsed time redraws the picture without advancing the game.
        UpdateGameFrame(0);
        EndPaint(window, &ps);
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      CloseWithConfirmation(window);
      return 0;
    case WM_GETMINMAXINFO:
      if (IsFull()) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = POINT{kWidth, kHeight};
      }
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_PAUSE) {
        loop.paused = !loop.paused;
        loop.single_step = 0;
        return 0;
      }
      if (wparam == VK_SPACE && loop.paused) {
        // Clearing the pause lets time build up again; RunLoopOnce then counts the elapsed time as
        // 33 ms, draws the frame and sets the pause again.
        loop.paused = 0;
        loop.single_step = 1;
        return 0;
      }
      break;
    case WM_ENTERMENULOOP:
      loop.paused = 1;
      ShowGdi();
      DrawMenuBar(window);
      UpdateGameFrame(0);
      return 0;
    case WM_EXITMENULOOP:
      loop.paused = 0;
      // Leaves out the time spent in the menu, which would otherwise arrive as one long frame.
      RestartFrameClock();
      return 0;
    case WM_INITMENUPOPUP:
      InitMenuPopup(reinterpret_cast<HMENU>(wparam));
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == 40091) {
        loop.frame_rate = !loop.frame_rate;
        break;
      }
      Command(window, LOWORD(wparam));
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
