// Popup menus: the game's one list control. A framed window shows a column of text items and
// highlights the one under the mouse; the mouse is taken by child windows of the main window
// that lie over the rows ("IMENU") and over the two scroll arrows ("IBUTTON"). Every action
// is reported to the owner's one callback:
//   0 created (0 rejects the menu)     1-3 left button down, up, click    4-6 the same, right
//   7 hover changed (0 refuses it)     8 before drawing (0: nothing drawn)  9 after drawing
// A callback that deletes its own menu answers 0, and the menu touches nothing after a 0.
#pragma once

#include <cstdint>

#include "engine/frames/frames.h"
#include "engine/graphics/surface.h"
#include "platform/win/types.h"

class IMenu;

// (menu, event, always 0, user value) → int.
using MenuCallback = int (*)(IMenu* menu, int event, int zero, uintptr_t user);

enum MenuEvent {
  kMenuCreated = 0,
  kMenuLeftDown = 1,
  kMenuLeftUp = 2,
  kMenuLeftClick = 3,
  kMenuRightDown = 4,
  kMenuRightUp = 5,
  kMenuRightClick = 6,
  kMenuHover = 7,
  kMenuBeforeDraw = 8,
  kMenuAfterDraw = 9,
};

constexpr win::DWORD kMenuItemDisabled = 0x1;
constexpr win::DWORD kMenuNoHover = 0x1;  // IMenu::flags
constexpr win::COLORREF kMenuDefaultHighlight = 0xC04040;
constexpr int kMenuRowHeight = 24;
constexpr int kMenuFontHeight = 20;
constexpr int kMenuArrowWidth = 26;
constexpr int kMenuArrowHeight = 32;
constexpr int kMenuPulseMs = 1500;
constexpr win::UINT_PTR kMenuArrowTimer = 1;
constexpr win::UINT kMenuArrowDelay = 500;
constexpr win::UINT kMenuArrowRepeat = 50;
constexpr int kCursorHand = 106;
constexpr int kCursorArrow = 123;
constexpr int kNoticeBytes = 80;

// Window words of an "IBUTTON" window (an "IMENU" window has the menu at 0 alone). Pointer-sized
// where the menu is kept.
constexpr int kArrowWordMenu = 0;
constexpr int kArrowWordDirection = 8;  // 0 up, 1 down
constexpr int kArrowWordState = 12;     // 0 normal, 1 held and repeating, 2 disabled

struct IMenuItem {
  IMenuItem() = default;
  explicit IMenuItem(const char* item_text) : text(item_text) {}
  IMenuItem(const char* item_text, win::DWORD item_flags, win::COLORREF item_colour)
      : text(item_text), flags(item_flags), colour(item_colour) {}
  IMenuItem(const char* item_text, win::DWORD item_flags, win::COLORREF item_colour, int32_t item_extra)
      : text(item_text), flags(item_flags), colour(item_colour), extra(item_extra) {}

  const char* text = nullptr;  // kept, not copied: it must live as long as the menu
  win::DWORD flags = 0;
  win::COLORREF colour = 0xFFFFFF;
  int32_t extra = 0;  // the owner's; the menu never reads it
  IDDSurface* surface = nullptr;  // the rendered text, made at the first draw
};

// No virtual operations; owners read its fields.
class IMenu {
 public:
  IMenu();
  ~IMenu();
  IMenu(const IMenu&) = delete;
  IMenu& operator=(const IMenu&) = delete;

  // x or y below 0 centres the menu; width (characters) 0 or less takes the longest text; rows
  // 0 or less shows all items. Null when creation fails (nothing is left behind then).
  static IMenu* New(win::HWND parent, int x, int y, int width, int rows, int count, const IMenuItem* items,
                    MenuCallback callback);
  int Create(win::HWND parent, int x, int y, int width, int rows, int count, const IMenuItem* items,
             MenuCallback callback);
  // One item per string of a null-terminated list.
  int CreateFromStrings(win::HWND parent, int x, int y, int width, int rows, const char* const* strings,
                        MenuCallback callback);
  static void Delete(IMenu* menu);
  static void Enable(IMenu* menu, int enable);
  static void SetCallback(IMenu* menu, MenuCallback callback, uintptr_t user_value);
  static void SetHighlight(IMenu* menu, win::COLORREF colour);
  // The frame's draw callback.
  static int DrawItems(IFrame* frame, IDDSurface* target, win::DWORD elapsed, uintptr_t menu);

  IFrame frame;
  win::HWND item_window = nullptr;
  win::HWND up_arrow = nullptr;
  win::HWND down_arrow = nullptr;
  win::DWORD flags = 0;
  IMenuItem* items = nullptr;
  int item_count = 0;
  int rows = 0;
  win::COLORREF highlight = 0;
  win::DWORD pulse_time = 0;
  int hover = -1;  // at a click event, the clicked item
  int previous_hover = -1;
  int scroll_top = 0;
  int left_pressed = -1;
  int right_pressed = -1;
  MenuCallback callback = nullptr;
  uintptr_t user = 0;
  win::DWORD close_time = 0;  // notices: when they close (0 never); other owners keep their own value

 private:
  void Clear();
};

win::LRESULT IMenuWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);
win::LRESULT IButtonWndProc(win::HWND window, win::UINT message, win::WPARAM wparam, win::LPARAM lparam);

// A one-row menu as wide as its text (at most 79 bytes, cut at a character boundary), whose
// one disabled item closes by itself after duration ms (0: stays until deleted).
IMenu* ShowNotice(win::HWND parent, int x, int y, const char* text, win::DWORD duration);
int NoticeProc(IMenu* menu, int event, int zero, uintptr_t user);
