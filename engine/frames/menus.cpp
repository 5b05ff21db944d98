/*
 * Runs list menus as a framed panel plus child windows that only collect mouse input. Create
 * copies the items, registers the frame with DrawItems as its draw callback and stores the menu's
 * address in each window's extra bytes, where the window procedures find it. Mouse messages update
 * hover, pressed and scroll state and become events for the menu's callback; DrawItems later
 * paints from that same state. A callback may delete its menu during a button or before-draw event
 * if it then returns 0, after which the code here no longer touches the menu. ShowNotice builds a
 * one-line menu on top of this that can close itself.
 */
#include "engine/frames/menus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/kernel/time.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

constexpr const char* kMenuClass = "IMENU";
constexpr const char* kButtonClass = "IBUTTON";
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// Window classes are registered once per process, so these flags outlive the individual menus.
bool g_menu_class = false;
bool g_button_class = false;
char g_notice[kNoticeBytes] = {};

HINSTANCE InstanceOf(HWND window) { return reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)); }

void ShowCursorResource(HWND window, int id) {
  // A missing resource leaves the cursor as it is rather than hiding it.
  if (HCURSOR cursor = LoadCursorA(InstanceOf(window), MAKEINTRESOURCEA(id))) SetCursor(cursor);
}

// Null until Create has stored the pointer, because extra bytes start as zero, and null again once
// DestroyChild has cleared it. Messages sent while a window is being created or destroyed
// therefore find no menu.
IMenu* MenuOf(HWND window) { return reinterpret_cast<IMenu*>(GetWindowLongPtrA(window, 0)); }

// The states are 0 for idle, 1 for held down and 2 for disabled at the end of the list. A menu
// without arrows has null handles, which read as 0 and ignore writes.
int ArrowState(HWND arrow) { return arrow ? GetWindowLongA(arrow, kArrowWordState) : 0; }
void SetArrowState(HWND arrow, int state) {
  if (arrow) SetWindowLongA(arrow, kArrowWordState, state);
}

bool IsCommand(UINT message) { return message == WM_COMMAND; }

// Left and right buttons differ only in their events and their pressed index.
LRESULT ButtonDown(IMenu* menu, int event, int* pressed) {
  // The callback runs first and a 0 ends the test, since both hover and the pressed index live
  // inside a menu that may just have been deleted.
  if (menu->callback(menu, event, 0, menu->user) && menu->hover >= 0) *pressed = menu->hover;
  return 0;
}

// A click needs press and release on the same item. Pressing item 2 and releasing over item 3
// gives only the up event, because MouseMove sets hover to -1 over any item but the pressed one.
LRESULT ButtonUp(IMenu* menu, int up_event, int click_event, int* pressed) {
  if (!menu->callback(menu, up_event, 0, menu->user)) return 0;
  if (menu->hover >= 0 && menu->hover == *pressed) {
    if (!menu->callback(menu, click_event, 0, menu->user)) return 0;  // it may be gone
  }
  *pressed = -1;
  // Putting the cursor back where it is brings a fresh mouse move, so hover is found anew.
  POINT at;
  GetCursorPos(&at);
  SetCursorPos(at.x, at.y);
  return 0;
}

// Finds the item under the pointer and reports changes of hover. The window holds the capture
// while the pointer is over the list, so the first move outside still arrives here and can clear
// the hover.
LRESULT MouseMove(HWND window, IMenu* menu, LPARAM lparam) {
  const int x = GET_X_LPARAM(lparam);
  const int y = GET_Y_LPARAM(lparam);
  // The window's own width: the frame's fields stay empty when the registry was full.
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right;
  if (x < 0 || x >= width || y < 0 || y >= menu->rows * kMenuRowHeight) {
    // While an item is pressed the capture stays, so that a release outside the list still reaches
    // this window and resets the pressed index.
    if (menu->left_pressed < 0 && menu->right_pressed < 0 && GetCapture() == window) ReleaseCapture();
    menu->hover = -1;
    ShowCursorResource(window, kCursorArrow);
  } else {
    // With scroll_top at 3, a pointer in the second visible row gives item 4.
    int hover = menu->scroll_top + y / kMenuRowHeight;
    if ((menu->flags & kMenuNoHover) || hover >= menu->item_count || (menu->items[hover].flags & kMenuItemDisabled) ||
        (menu->left_pressed >= 0 && menu->left_pressed != hover) ||
        (menu->right_pressed >= 0 && menu->right_pressed != hover))
      hover = -1;
    menu->hover = hover;
    if (GetCapture() != window) SetCapture(window);
    ShowCursorResource(window, hover >= 0 ? kCursorHand : kCursorArrow);
  }
  if (menu->hover != menu->previous_hover) {
    // The callback already sees the new hover and can compare it with previous_hover. Here 0
    // refuses the change and the menu is used again right after, so this event must not delete it.
    if (menu->callback(menu, kMenuHover, 0, menu->user))
      menu->pulse_time = 0;
    else
      menu->hover = menu->previous_hover;
  }
  menu->previous_hover = menu->hover;
  return 0;
}

// The image holds the three arrow states side by side, 80 pixels apart: state 2 is cut from x 168
// to 216. Cells are 48 by 38 pixels.
void PutArrow(IDDSurface* target, IDDSurface* image, HWND arrow, int x, int y, int cell_y) {
  if (!arrow || !image) return;
  const int state = ArrowState(arrow);
  RECT cell = {8 + 80 * state, cell_y, 8 + 80 * state + 48, cell_y + 38};
  target->BltFast(x, y, image, &cell, DDBLTFAST_SRCCOLORKEY);
}

void ReleaseItemSurfaces(IMenu* menu) {
  for (int i = 0; menu->items && i < menu->item_count; ++i) {
    if (menu->items[i].surface) {
      menu->items[i].surface->Release();
      menu->items[i].surface = nullptr;
    }
  }
}

void DestroyChild(HWND* window) {
  if (!*window) return;
  // The procedures find no menu while the window goes.
  SetWindowLongPtrA(*window, 0, 0);
  DestroyWindow(*window);
  *window = nullptr;
}

// The item's text on a surface of its own: a shadow at (2, 2), the text at (0, 0), black keyed.
IDDSurface* RenderItemText(IDDSurface* target, const LOGFONTA& font, const IMenuItem& item) {
  // The font is first set on the target just to measure the text, as the size is needed before the
  // item's own surface can exist. The 2 extra pixels each way make room for the shadow.
  SIZE size = {0, 0};
  if (FAILED(target->SetFont(&font, kMenuFontHeight))) return nullptr;
  target->GetTextExtent(item.text, &size);
  target->ReleaseFont();
  IDDSurface* surface = nullptr;
  if (FAILED(DD_CreateSurface(size.cx + 2, size.cy + 2, 0, &surface))) return nullptr;
  // The surface starts out in the keyed colour so that only the text shows. The shadow's 0x101010
  // differs from it and is therefore drawn.
  surface->Fill(nullptr, 0);
  surface->SetColorKey(0);
  surface->SetTextMode(TRANSPARENT);
  if (SUCCEEDED(surface->SetFont(&font, kMenuFontHeight))) {
    surface->SetTextColor(0x101010);
    DrawText(surface, 2, 2, "%s", item.text);
    surface->SetTextColor(item.colour);
    DrawText(surface, 0, 0, "%s", item.text);
    surface->ReleaseFont();
  }
  return surface;
}

}  // namespace

IMenu::IMenu() = default;

// Surfaces go before the array that points to them. The frame is a member, so its own destructor
// runs after this body and gives the slot back.
IMenu::~IMenu() {
  ReleaseItemSurfaces(this);
  DestroyChild(&item_window);
  DestroyChild(&up_arrow);
  DestroyChild(&down_arrow);
  delete[] items;
  items = nullptr;
}

// Forgets pointers without freeing them, so Create, which begins with this, may only be called on
// a menu that owns no windows or items.
void IMenu::Clear() {
  item_window = up_arrow = down_arrow = nullptr;
  flags = 0;
  items = nullptr;
  item_count = rows = 0;
  highlight = 0;
  pulse_time = 0;
  hover = previous_hover = 0;
  scroll_top = 0;
  left_pressed = right_pressed = 0;
  callback = nullptr;
  user = 0;
  close_time = 0;
}

IMenu* IMenu::New(HWND parent, int x, int y, int width, int rows, int count, const IMenuItem* items,
                  MenuCallback callback) {
  IMenu* menu = new IMenu();
  if (!menu->Create(parent, x, y, width, rows, count, items, callback)) {
    // The destructor cleans up whatever Create had finished before it failed. For that reason a
    // callback must refuse kMenuCreated by returning 0, not by deleting the menu.
    delete menu;
    return nullptr;
  }
  SetFocus(menu->item_window);
  return menu;
}

// A width of 0 or less fits the longest text, a row count of 0 or less shows all items, and a
// negative x or y centres the menu. If the longest text has 12 bytes, chars becomes 14 and placed
// (7 + 2) * 20 = 180, so x is (640 - 180) / 2 = 230 and the frame is 7 tiles wide inside.
int IMenu::Create(HWND parent, int x, int y, int chars, int visible_rows, int count, const IMenuItem* source,
                  MenuCallback event_callback) {
  if (!event_callback) return 0;
  Clear();
  if (count < 0 || (count > 0 && !source)) return 0;
  item_count = count;
  // At least one element is allocated, so items is not null even for an empty list.
  items = new IMenuItem[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) {
    items[i] = source[i];
    // A surface of the source item is not taken over, because this menu releases every surface it
    // finds in its items.
    items[i].surface = nullptr;
  }

  if (chars <= 0) {
    chars = 0;
    for (int i = 0; i < count; ++i)
      if (items[i].text) chars = std::max(chars, static_cast<int>(std::strlen(items[i].text)) + 2);
  }
  if (visible_rows <= 0) visible_rows = count;
  rows = std::min(visible_rows, count);

  // The placement counts chars / 2 tiles, the frame (chars + 1) / 2: an odd width reaches one
  // tile further than the clamp allows for.
  const int placed = (chars / 2 + 2) * kFrameTileWidth;
  if (x < 0) x = (kScreenWidth - placed) / 2;
  if (y < 0) y = (kScreenHeight - (rows + 2) * kMenuRowHeight) / 2;
  // With placed at 180, a requested x of 600 moves back to 460.
  if (x + placed > kScreenWidth) x = kScreenWidth - placed;
  const int tiles = (chars + 1) / 2;
  // A full registry leaves a menu that takes the mouse but is never drawn.
  frame.Register(x, y, tiles, rows);

  // Here -1 means no item; the zeros left by Clear would name the first one.
  hover = previous_hover = left_pressed = right_pressed = -1;
  highlight = kMenuDefaultHighlight;
  // The frame keeps this address, so the menu must stay at the same place in memory.
  frame.SetDrawCallback(DrawItems, reinterpret_cast<uintptr_t>(this));
  callback = event_callback;
  user = 0;

  HINSTANCE instance = InstanceOf(parent);
  if (!g_menu_class) {
    // The class has no cursor of its own; MouseMove sets one on each move.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = IMenuWndProc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.lpszClassName = kMenuClass;
    if (!RegisterClassA(&wc)) return 0;
    g_menu_class = true;
  }
  // The window covers the area inside the border. It is created hidden and shown only after it
  // knows its menu.
  item_window = CreateWindowExA(0, kMenuClass, "", WS_CHILD, x + kFrameTileWidth, y + kMenuRowHeight,
                                tiles * kFrameTileWidth, rows * kMenuRowHeight, parent, nullptr, instance, nullptr);
  if (!item_window) return 0;
  SetWindowLongPtrA(item_window, 0, reinterpret_cast<LONG_PTR>(this));
  ShowWindow(item_window, SW_SHOW);
  UpdateWindow(item_window);

  // Arrows exist only when some items do not fit, so both handles stay null in a menu that cannot
  // scroll.
  if (item_count > rows) {
    if (!g_button_class) {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = IButtonWndProc;
      // The extra bytes end with the 4-byte state, so no other arrow word may lie beyond it.
      wc.cbWndExtra = kArrowWordState + 4;
      wc.hInstance = instance;
      wc.hCursor = LoadCursorA(instance, MAKEINTRESOURCEA(kCursorHand));
      wc.lpszClassName = kButtonClass;
      if (!RegisterClassA(&wc)) return 0;
      g_button_class = true;
    }
    const int arrow_x = x + tiles * kFrameTileWidth + 36;
    HWND* arrows[2] = {&up_arrow, &down_arrow};
    const int arrow_y[2] = {y + 16, y + 50};
    for (int direction = 0; direction < 2; ++direction) {
      HWND arrow = CreateWindowExA(0, kButtonClass, "", WS_CHILD, arrow_x, arrow_y[direction], kMenuArrowWidth,
                                   kMenuArrowHeight, parent, nullptr, instance, nullptr);
      // Each handle is stored as soon as it exists, so that the destructor also destroys the first
      // arrow when the second fails.
      if (!arrow) return 0;
      *arrows[direction] = arrow;
      SetWindowLongPtrA(arrow, kArrowWordMenu, reinterpret_cast<LONG_PTR>(this));
      SetWindowLongA(arrow, kArrowWordDirection, direction);
      SetWindowLongA(arrow, kArrowWordState, direction == 0 ? 2 : 0);  // the list starts at its top
      ShowWindow(arrow, SW_SHOW);
      UpdateWindow(arrow);
    }
  }
  // The callback gets the value 0 in this event, since SetCallback can supply another only
  // afterwards. Returning 0 makes the whole creation fail.
  return callback(this, kMenuCreated, 0, user) ? 1 : 0;
}

int IMenu::CreateFromStrings(HWND parent, int x, int y, int chars, int visible_rows, const char* const* strings,
                             MenuCallback event_callback) {
  // The array ends with a null pointer, and a null array counts as an empty list. The temporary
  // items can be deleted after the call because Create works on its own array.
  int count = 0;
  while (strings && strings[count]) ++count;
  IMenuItem* list = new IMenuItem[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) list[i] = IMenuItem(strings[i]);
  int result = Create(parent, x, y, chars, visible_rows, count, list, event_callback);
  delete[] list;
  return result;
}

void IMenu::Delete(IMenu* menu) { delete menu; }

void IMenu::Enable(IMenu* menu, int enable) {
  if (!menu) return;
  if (!enable) {
    // Hover, pressed items and capture are given up first, as a disabled window would otherwise
    // keep the mouse and a half-finished click.
    menu->hover = menu->previous_hover = menu->left_pressed = menu->right_pressed = -1;
    if (menu->item_window && GetCapture() == menu->item_window) ReleaseCapture();
    if (menu->item_window) ShowCursorResource(menu->item_window, kCursorArrow);
  }
  if (menu->item_window) EnableWindow(menu->item_window, enable ? TRUE : FALSE);
  menu->frame.SetVisible(enable != 0);
}

// The callback must not be null: events call it without a check.
void IMenu::SetCallback(IMenu* menu, MenuCallback event_callback, uintptr_t user_value) {
  if (!menu) return;
  menu->callback = event_callback;
  menu->user = user_value;
}

void IMenu::SetHighlight(IMenu* menu, COLORREF colour) {
  if (menu) menu->highlight = colour;
}

// Runs as the frame's draw callback, after the border has been drawn. Order matters: the glow is
// added to the picture first, so the item text lies on top of it.
int IMenu::DrawItems(IFrame* frame, IDDSurface* target, DWORD elapsed, uintptr_t value) {
  IMenu* menu = reinterpret_cast<IMenu*>(value);
  if (!menu->callback(menu, kMenuBeforeDraw, 0, menu->user)) return 1;  // it may be gone
  const int x = frame->x;
  const int y = frame->y;
  const int list_width = frame->width * kFrameTileWidth;

  IDDSurface* image = GetFrameImage();
  PutArrow(target, image, menu->up_arrow, x + list_width + 25, y + 12, 88);
  PutArrow(target, image, menu->down_arrow, x + list_width + 25, y + 50, 126);

  if (menu->hover >= 0) {
    menu->pulse_time += elapsed;
    // The glow follows a cosine: full highlight at phase 0, half at a quarter of the period, none
    // at half of it. A highlight byte of 0x80 is thus 0x40 after a quarter. An accepted hover
    // change sets pulse_time to 0, so a newly hovered item starts bright.
    const double phase = static_cast<double>(menu->pulse_time % kMenuPulseMs);
    const double factor = (std::cos(2.0 * 3.14159265358979323846 * phase / kMenuPulseMs) + 1.0) / 2.0;
    DWORD glow = 0;
    // Each colour byte is scaled by itself, so that no fraction spills into its neighbour.
    for (int shift = 0; shift < 24; shift += 8) {
      const DWORD byte = (menu->highlight >> shift) & 0xFF;
      glow |= static_cast<DWORD>(byte * factor) << shift;
    }
    const int row_y = y + kMenuRowHeight + (menu->hover - menu->scroll_top) * kMenuRowHeight;
    RECT row = {x + kFrameTileWidth, row_y, x + kFrameTileWidth + list_width, row_y + kMenuRowHeight};
    target->FillAdd(&row, glow);
  }

  LOGFONTA font = GameFont;
  font.lfWeight = 700;
  for (int i = 0; i < menu->rows; ++i) {
    const int index = menu->scroll_top + i;
    if (index >= menu->item_count) break;
    IMenuItem& item = menu->items[index];
    // Text is rendered once and the surface reused, so a later change to an item's text or colour
    // shows only after its surface has been released and set to null.
    if (item.text && !item.surface) item.surface = RenderItemText(target, font, item);
    if (item.surface)
      target->BltFast(x + kFrameTileWidth, y + 26 + kMenuRowHeight * i, item.surface, nullptr, DDBLTFAST_SRCCOLORKEY);
  }

  // The result is ignored and nothing of the menu is read after this event.
  menu->callback(menu, kMenuAfterDraw, 0, menu->user);
  return 1;
}

// Commands go on to the parent even while no menu is attached; every other message then gets the
// default handling.
LRESULT IMenuWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  IMenu* menu = MenuOf(window);
  if (IsCommand(message)) {
    SendMessageA(GetParent(window), message, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
  }
  if (!menu) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_MOUSEMOVE:
      return MouseMove(window, menu, lparam);
    case WM_LBUTTONDOWN:
      return ButtonDown(menu, kMenuLeftDown, &menu->left_pressed);
    case WM_LBUTTONUP:
      return ButtonUp(menu, kMenuLeftUp, kMenuLeftClick, &menu->left_pressed);
    case WM_RBUTTONDOWN:
      return ButtonDown(menu, kMenuRightDown, &menu->right_pressed);
    case WM_RBUTTONUP:
      return ButtonUp(menu, kMenuRightUp, kMenuRightClick, &menu->right_pressed);
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Without a menu the arrow counts as disabled. A disabled arrow skips the switch altogether,
// including the button release.
LRESULT IButtonWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (IsCommand(message)) SendMessageA(GetParent(window), message, wparam, lparam);
  IMenu* menu = MenuOf(window);
  const int state = menu ? ArrowState(window) : 2;
  if (state != 2) {
    const bool down = GetWindowLongA(window, kArrowWordDirection) == 1;
    switch (message) {
      case WM_LBUTTONDOWN: {
        int next;
        if (down) {
          // With 10 items in 4 rows the down arrow stays usable up to scroll_top 5 and is disabled
          // at 6, where the last item is visible. Moving away from one end also enables the
          // opposite arrow again.
          ++menu->scroll_top;
          SetArrowState(menu->up_arrow, 0);
          next = menu->scroll_top + menu->rows < menu->item_count ? 1 : 2;
        } else {
          --menu->scroll_top;
          SetArrowState(menu->down_arrow, 0);
          next = menu->scroll_top <= 0 ? 2 : 1;
        }
        SetArrowState(window, next);
        if (next == 2) {
          // Timer and capture must end here, because the coming button release finds the arrow
          // disabled and is not handled.
          KillTimer(window, kMenuArrowTimer);
          ReleaseCapture();
        } else {
          SetCapture(window);
          SetTimer(window, kMenuArrowTimer, kMenuArrowDelay, nullptr);
        }
        break;
      }
      case WM_TIMER:
        if (wparam == kMenuArrowTimer && state == 1) {
          // The message is handled at once by this same procedure, which scrolls and sets the
          // timer to kMenuArrowDelay. Setting the same timer again below replaces that with the
          // repeat interval.
          SendMessageA(window, WM_LBUTTONDOWN, 0, 0);  // one more row
          // Unless that row was the last: the arrow is disabled and its timer gone.
          if (ArrowState(window) == 1) SetTimer(window, kMenuArrowTimer, kMenuArrowRepeat, nullptr);
        }
        break;
      case WM_MOUSEMOVE:
        // Dragging off the arrow pauses the scrolling; coming back with the button held starts the
        // delay anew without scrolling at once.
        if (wparam & MK_LBUTTON) {
          RECT client;
          GetClientRect(window, &client);
          const POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
          if (at.x >= client.left && at.x < client.right && at.y >= client.top && at.y < client.bottom) {
            SetArrowState(window, 1);
            SetTimer(window, kMenuArrowTimer, kMenuArrowDelay, nullptr);
          } else {
            SetArrowState(window, 0);
            KillTimer(window, kMenuArrowTimer);
          }
        }
        break;
      case WM_LBUTTONUP:
        SetArrowState(window, 0);
        KillTimer(window, kMenuArrowTimer);
        ReleaseCapture();
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Shows one line of text as a menu that closes after duration milliseconds, or stays until deleted
// when duration is 0. The text is copied to a static buffer that each call overwrites; null text
// gives an empty line.
IMenu* ShowNotice(HWND parent, int x, int y, const char* text, DWORD duration) {
  // Whole characters only: a double-byte character that does not fit stays out.
  int n = 0;
  while (text && text[n]) {
    const int size = IsDBCSLeadByte(static_cast<BYTE>(text[n])) ? 2 : 1;
    // One byte is kept for the terminator. A lead byte followed directly by the end of the text is
    // dropped too, since stepping over both would carry the loop past the end.
    if (n + size > kNoticeBytes - 1 || (size == 2 && text[n + 1] == '\0')) break;
    n += size;
  }
  if (n > 0) std::memcpy(g_notice, text, static_cast<size_t>(n));
  g_notice[n] = '\0';
  // Being disabled, the item is never hovered, so it neither glows nor takes clicks.
  IMenuItem item(g_notice, kMenuItemDisabled, 0xFFFFFF);
  IMenu* menu = IMenu::New(parent, x, y, 0, 1, 1, &item, NoticeProc);
  // NoticeProc has put the creation time in close_time while New was running. Created at 5000 with
  // a duration of 3000, the notice closes at 8000.
  if (menu) menu->close_time = duration ? menu->close_time + duration : 0;
  return menu;
}

// Checks the time on each draw and returns 0 after deleting the menu, which makes DrawItems stop.
// With a close time of 0x100 and a clock at 0xFFFFFF00 the signed difference is -512, so the
// notice stays.
int NoticeProc(IMenu* menu, int event, int, uintptr_t) {
  if (event == kMenuCreated) {
    menu->close_time = timeGetTime();
  } else if (event == kMenuBeforeDraw && menu->close_time != 0) {
    // A signed difference, so a close time past the clock's wrap is not taken as reached.
    if (static_cast<int32_t>(timeGetTime() - menu->close_time) >= 0) {
      IMenu::Delete(menu);
      return 0;
    }
  }
  return 1;
}
