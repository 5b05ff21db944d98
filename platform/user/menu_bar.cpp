// The menu bar and popup menus: drawn over the top-level window's picture, and the menu loop that
// runs while one is open.
#include <algorithm>

#include "platform/gdi/surface_dc.h"
#include "platform/user/dialog.h"
#include "platform/user/draw.h"
#include "platform/user/internal.h"
#include "platform/user/menu_internal.h"

namespace win {

namespace user::detail {

// Menus are drawn into the window's picture rather than its frame, so opening or closing one never
// alters what the program drew. MenuLoop keeps the open popups in the top-level window's overlay,
// changes them under the state lock, and lets ShowPicture put frame, bar and popups together and
// present them. Input runs from PeekMessageA through Handle, which either edits the overlay or
// ends the loop. RunMenuBar and TrackPopupMenu turn the id that Run returns into a posted
// WM_COMMAND or a return value. Where both locks are needed the state lock is taken before the
// menus' lock, and neither is held while a message is sent.
constexpr int kBarRows = 19;
constexpr int kItemHeight = 19;
constexpr int kSeparatorHeight = 7;
constexpr int kBarPadding = 7;
constexpr int kCheckColumn = 20;
constexpr int kArrowColumn = 16;
constexpr int kShortcutGap = 20;

// The rectangle is measured once, when the popup opens, while drawing and hit testing walk the
// menu's current items.
struct OpenPopup {
  HMENU menu = nullptr;
  RECT rect{};     // picture coordinates
  int hover = -1;  // item index
};

struct MenuOverlay {
  int hot_bar = -1;  // the bar item whose popup is open
  // A chain: the first entry is the outermost popup, each next one is the submenu of the one
  // before, and the last takes the keyboard.
  std::vector<OpenPopup> open;
};

// Gives 0 without a bar, so callers can add it to heights and offsets without a test.
int BarRows(const Window& top) { return IsTopLevel(top) && top.menu != nullptr ? kBarRows : 0; }

namespace {

using menus::Item;
using menus::Menu;

// The right edge is exclusive: it is the left edge of the next item.
struct BarItem {
  int left, right;
};

// The bar's items from the left (in picture coordinates); needs a DC for the text widths.
std::vector<BarItem> BarLayout(HDC dc, HMENU bar) {
  std::vector<BarItem> out;
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(bar);
  if (!m) return out;
  int x = 0;
  for (const Item& i : m->items) {
    // With texts 30 and 20 pixels wide the first item covers 0 to 44 and the second 44 to 78, as
    // the padding is added on both sides.
    int w = draw::TextWidth(dc, draw::DefaultFont(), draw::ParseLabel(i.text).text) + 2 * kBarPadding;
    out.push_back(BarItem{x, x + w});
    x += w;
  }
  return out;
}

// Splits at the first tab: "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab the second part
// is empty, which callers take as no shortcut.
std::pair<std::string, std::string> SplitShortcut(const std::string& text) {
  size_t tab = text.find('\t');
  if (tab == std::string::npos) return {text, ""};
  return {text.substr(0, tab), text.substr(tab + 1)};
}

SIZE PopupSize(HDC dc, HMENU h) {
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(h);
  if (!m) return SIZE{0, 0};
  // The height starts at 2 for the border rows above and below the items. Three items and one
  // separator make 2 + 3 * 19 + 7 = 66.
  int text = 0, shortcut = 0, height = 2;
  for (const Item& i : m->items) {
    if ((i.flags & MF_SEPARATOR) != 0) {
      height += kSeparatorHeight;
      continue;
    }
    auto [label, keys] = SplitShortcut(i.text);
    text = std::max(text, draw::TextWidth(dc, draw::DefaultFont(), draw::ParseLabel(label).text));
    if (!keys.empty()) shortcut = std::max(shortcut, draw::TextWidth(dc, draw::DefaultFont(), keys));
    height += kItemHeight;
  }
  // A widest label of 60 and a widest shortcut of 40 give 2 + 20 + 60 + 20 + 40 + 16 + 2 = 160;
  // with no shortcut in the menu the gap goes too, leaving 100.
  return SIZE{2 + kCheckColumn + text + (shortcut ? kShortcutGap + shortcut : 0) + kArrowColumn + 2, height};
}

// The item under a point of an open popup, -1 for none (separators count as none).
int ItemAt(const OpenPopup& p, POINT pt) {
  if (pt.x < p.rect.left || pt.x >= p.rect.right || pt.y < p.rect.top || pt.y >= p.rect.bottom) return -1;
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(p.menu);
  if (!m) return -1;
  // Skips the border row. The same start and row heights are used in PopupSize, ItemTop and
  // DrawPopup; if one changes, clicks no longer land on the item that is drawn there.
  int y = p.rect.top + 1;
  for (size_t i = 0; i < m->items.size(); ++i) {
    int h = (m->items[i].flags & MF_SEPARATOR) != 0 ? kSeparatorHeight : kItemHeight;
    if (pt.y >= y && pt.y < y + h) return (m->items[i].flags & MF_SEPARATOR) != 0 ? -1 : static_cast<int>(i);
    y += h;
  }
  return -1;
}

int ItemTop(const OpenPopup& p, int index) {
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(p.menu);
  int y = p.rect.top + 1;
  // An index of -1 gives the first row, and one past the end stops below the last item.
  for (int i = 0; m && i < index && i < static_cast<int>(m->items.size()); ++i)
    y += (m->items[i].flags & MF_SEPARATOR) != 0 ? kSeparatorHeight : kItemHeight;
  return y;
}

void DrawBar(HDC dc, HMENU bar, int width, int hot) {
  draw::Fill(dc, RECT{0, 0, width, kBarRows}, draw::kFace);
  std::vector<BarItem> layout = BarLayout(dc, bar);
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(bar);
  if (!m) return;
  // The menus' lock was free between BarLayout and here, so the item count may have changed; both
  // sizes bound the loop.
  for (size_t i = 0; i < layout.size() && i < m->items.size(); ++i) {
    RECT r{layout[i].left, 0, layout[i].right, kBarRows};
    bool is_hot = static_cast<int>(i) == hot;
    if (is_hot) draw::Fill(dc, r, draw::kHighlight);
    bool grayed = (m->items[i].flags & (MF_GRAYED | MF_DISABLED)) != 0;
    // On the bar the highlight colour wins over gray; in DrawPopup gray wins.
    draw::DrawLabel(dc, draw::DefaultFont(), m->items[i].text, r, draw::Align::Center,
                    is_hot ? draw::kHighlightText : grayed ? draw::kGrayText : draw::kText);
  }
}

void DrawPopup(HDC dc, const OpenPopup& p) {
  draw::Fill(dc, p.rect, draw::kWindow);
  draw::Frame(dc, p.rect, draw::kShadow);
  std::lock_guard<std::recursive_mutex> l(menus::Lock());
  Menu* m = menus::Get(p.menu);
  if (!m) return;
  int y = p.rect.top + 1;
  for (size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if ((it.flags & MF_SEPARATOR) != 0) {
      // One pixel high at offset 3, the middle of the separator's seven rows.
      draw::Fill(dc, RECT{p.rect.left + 3, y + 3, p.rect.right - 3, y + 4}, draw::kShadow);
      y += kSeparatorHeight;
      continue;
    }
    RECT row{p.rect.left + 1, y, p.rect.right - 1, y + kItemHeight};
    bool hot = static_cast<int>(i) == p.hover;
    bool grayed = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    if (hot) draw::Fill(dc, row, draw::kHighlight);
    COLORREF colour = grayed ? draw::kGrayText : hot ? draw::kHighlightText : draw::kText;
    if ((it.flags & MF_CHECKED) != 0) {
      // A check mark in the left column.
      int cx = row.left + 6, cy = y + kItemHeight / 2;
      // The two strokes are drawn twice, one row apart, to make the mark thicker.
      for (int d = 0; d < 2; ++d) {
        draw::Line(dc, cx, cy + d - 1, cx + 3, cy + 2 + d, colour);
        draw::Line(dc, cx + 3, cy + 2 + d, cx + 9, cy - 4 + d, colour);
      }
    }
    auto [label, keys] = SplitShortcut(it.text);
    // Label and shortcut share this rectangle, one aligned left and the other right. PopupSize
    // allowed for both and the gap, so they do not meet.
    RECT text_rect{row.left + kCheckColumn, y, row.right - kArrowColumn, y + kItemHeight};
    draw::DrawLabel(dc, draw::DefaultFont(), label, text_rect, draw::Align::Left, colour);
    if (!keys.empty()) draw::DrawLabel(dc, draw::DefaultFont(), keys, text_rect, draw::Align::Right, colour);
    if ((it.flags & MF_POPUP) != 0) {
      // An arrow pointing right.
      int ax = row.right - 10, ay = y + kItemHeight / 2;
      // Each column starts one row lower and ends one row higher than the last, so the arrow
      // narrows to its tip on the right.
      for (int k = 0; k < 4; ++k) draw::Line(dc, ax + k, ay - 3 + k, ax + k, ay + 4 - k, colour);
    }
    y += kItemHeight;
  }
}

}  // namespace

// The callers hold the state lock. Call this after any change to the frame, the bar or the overlay
// that should become visible.
void ShowPicture(Window& top) {
  if (top.backend == 0) return;
  const bool open = top.overlay && !top.overlay->open.empty();
  if (top.menu != nullptr || open) {
    // The bar is drawn also over a window that has presented nothing yet.
    SIZE s = ClientSize(top);
    // The frame includes the bar's rows: a client area of 640 by 480 needs 640 by 499. At least
    // one pixel each way is kept for an empty client area.
    const int width = std::max<int>(s.cx, 1), height = std::max<int>(s.cy, 1) + BarRows(top);
    if (top.frame.width() != width || top.frame.height() != height) {
      platform::PixelImage resized(width, height, platform::PixelFormat::Xrgb8888());
      if (top.frame.width() > 0) platform::CopyPixels(top.frame.view(), 0, 0, width, height, resized.view(), 0, 0);
      top.frame = std::move(resized);
    }
  }
  if (top.frame.width() == 0) return;
  // With nothing to draw on top, the frame is presented as it is and no picture is composed.
  if (top.menu == nullptr && !open) {
    Backend().Present(top.backend, top.frame.view());
    return;
  }
  top.picture = top.frame;
  HDC dc = gdi::CreatePixelDC(top.picture.view());
  if (!dc) return;
  // The bar comes first and then the popups from the outermost on, so a submenu covers its parent
  // where they overlap.
  if (top.menu) DrawBar(dc, top.menu, top.picture.width(), top.overlay ? top.overlay->hot_bar : -1);
  if (top.overlay)
    for (const OpenPopup& p : top.overlay->open) DrawPopup(dc, p);
  gdi::ReleasePixelDC(dc);
  Backend().Present(top.backend, top.picture.view());
}

namespace {

// --- The menu loop --------------------------------------------------------------------------------

class MenuLoop {
 public:
  // A null bar means a popup without a menu bar. It decides the wParam of the enter and exit
  // messages and keeps Left and Right from moving along a bar.
  MenuLoop(HWND h, HMENU bar) : h_(h), bar_(bar) {}

  // Runs until an item is chosen (its id) or the menu is dismissed (0).
  UINT Run(int bar_item, HMENU popup, POINT popup_at) {
    // SetUp follows this message, so it measures the window as the handler left it. If SetUp
    // fails, Finish still sends the matching exit message.
    SendMessageA(h_, WM_ENTERMENULOOP, bar_ ? FALSE : TRUE, 0);
    if (!SetUp()) return Finish(0);
    if (bar_)
      OpenBarItem(bar_item);
    else
      OpenPopupAt(popup, popup_at, -1);
    while (!done_) {
      MSG m;
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
          // This loop has already removed the quit request from the queue, so it is raised again
          // for the loop outside.
          PostQuitMessage(static_cast<int>(m.wParam));
          break;
        }
        if (!Handle(m)) {
          TranslateMessage(&m);
          DispatchMessageA(&m);
        }
        // A dispatched message may have destroyed the window.
        if (!IsWindow(h_)) break;
        continue;
      }
      RunModalHook(h_);
      if (done_) break;
      MSG probe;
      if (!PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
    }
    return Finish(chosen_);
  }

 private:
  bool SetUp() {
    std::lock_guard<std::mutex> l(S().lock);
    // The window that gets the messages may be a child; the overlay belongs to its top-level
    // window.
    Window* w = Root(Find(h_));
    if (!w) return false;
    top_ = w->handle;
    if (!w->overlay) w->overlay = std::make_shared<MenuOverlay>();
    *w->overlay = MenuOverlay();
    POINT o = ClientOrigin(*w);
    // The screen position of the picture's top-left corner. With the client area at (100, 119) and
    // a bar this is (100, 100).
    origin_ = POINT{o.x, o.y - BarRows(*w)};
    SIZE s = ClientSize(*w);
    size_ = SIZE{s.cx, s.cy + BarRows(*w)};
    return true;
  }

  UINT Finish(UINT id) {
    {
      // The menu is cleared and the picture presented before the exit message goes out, so its
      // handler runs with the menu already closed.
      std::lock_guard<std::mutex> l(S().lock);
      if (Window* w = Find(top_); w && w->overlay) {
        *w->overlay = MenuOverlay();
        ShowPicture(*w);
      }
    }
    if (IsWindow(h_)) SendMessageA(h_, WM_EXITMENULOOP, bar_ ? FALSE : TRUE, 0);
    return id;
  }

  // Applies f to the overlay and shows the result under one hold of the state lock. That lock is
  // not recursive, so f must not call anything that takes it. When the window is gone, nothing
  // happens.
  template <class F>
  void Edit(F&& f) {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(top_);
    if (!w || !w->overlay) return;
    f(*w->overlay);
    ShowPicture(*w);
  }

  // Returns a snapshot, so callers can walk the chain and send messages without the lock. It does
  // not follow later edits.
  std::vector<OpenPopup> Open() {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(top_);
    return w && w->overlay ? w->overlay->open : std::vector<OpenPopup>();
  }

  HDC ScratchDC() {
    // Text can only be measured with a DC, so one pixel is kept for the life of the process. The
    // caller releases the DC.
    static platform::PixelImage* scratch = new platform::PixelImage(1, 1, platform::PixelFormat::Xrgb8888());
    return gdi::CreatePixelDC(scratch->view());
  }

  void OpenBarItem(int index) {
    HMENU sub = GetSubMenu(bar_, index);
    HDC dc = ScratchDC();
    std::vector<BarItem> layout = BarLayout(dc, bar_);
    gdi::ReleasePixelDC(dc);
    if (index < 0 || index >= static_cast<int>(layout.size())) return;
    // The old popup closes and the highlight moves before the new popup opens. An item without a
    // submenu is highlighted with nothing below it.
    Edit([&](MenuOverlay& o) {
      o.open.clear();
      o.hot_bar = index;
    });
    if (sub) OpenPopupAt(sub, POINT{origin_.x + layout[index].left, origin_.y + kBarRows}, index);
  }

  // Opens a popup with its top-left corner at a screen point (kept inside the picture).
  void OpenPopupAt(HMENU popup, POINT screen, int position) {
    // Sent before the popup is measured, because the handler may change its items and with them
    // its size.
    SendMessageA(h_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(std::max(position, 0), 0));
    HDC dc = ScratchDC();
    SIZE s = PopupSize(dc, popup);
    gdi::ReleasePixelDC(dc);
    // In a picture 640 wide, a popup 160 wide asked for at 600 opens at 480. One wider than the
    // picture starts at 0; the inner max also keeps clamp's upper bound from falling below its
    // lower one.
    int x = std::clamp<int>(screen.x - origin_.x, 0, std::max<int>(0, size_.cx - s.cx));
    int y = std::clamp<int>(screen.y - origin_.y, 0, std::max<int>(0, size_.cy - s.cy));
    Edit([&](MenuOverlay& o) { o.open.push_back(OpenPopup{popup, RECT{x, y, x + s.cx, y + s.cy}, -1}); });
  }

  POINT PicturePoint(const MSG& m) {
    POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    // Client-area mouse messages count from their own window, which need not be h_. The non-client
    // ones carry screen coordinates already.
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ClientToScreen(m.hwnd, &p);
    return POINT{p.x - origin_.x, p.y - origin_.y};
  }

  int BarItemAt(POINT p) {
    if (!bar_ || p.y < 0 || p.y >= kBarRows) return -1;
    HDC dc = ScratchDC();
    std::vector<BarItem> layout = BarLayout(dc, bar_);
    gdi::ReleasePixelDC(dc);
    for (size_t i = 0; i < layout.size(); ++i)
      if (p.x >= layout[i].left && p.x < layout[i].right) return static_cast<int>(i);
    return -1;
  }

  int HotBar() {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(top_);
    return w && w->overlay ? w->overlay->hot_bar : -1;
  }

  // Returns the item by value, usable after the lock is released. A missing item looks like a
  // separator, so Enter with nothing highlighted chooses nothing.
  Item ItemOf(HMENU menu, int index) {
    std::lock_guard<std::recursive_mutex> l(menus::Lock());
    Menu* m = menus::Get(menu);
    if (!m || index < 0 || index >= static_cast<int>(m->items.size())) {
      Item none;
      none.flags = MF_SEPARATOR;
      return none;
    }
    return m->items[index];
  }

  static bool Usable(UINT flags) { return (flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) == 0; }
  static bool Usable(const Item& i) { return Usable(i.flags); }

  // Hover over item `index` of open level `level`: deeper levels close, a submenu opens.
  void Hover(size_t level, int index) {
    std::vector<OpenPopup> open = Open();
    if (level >= open.size()) return;
    // The submenu is open already; without this test each mouse move over its item would close it,
    // open it again and resend WM_INITMENUPOPUP.
    if (open[level].hover == index && open.size() > level + 1) return;
    Edit([&](MenuOverlay& o) {
      o.open.resize(level + 1);
      o.open[level].hover = index;
    });
    Item it = ItemOf(open[level].menu, index);
    // A grayed submenu item does not open. The new popup overlaps its parent by two pixels and
    // starts one row higher, so its first item lines up with the parent item despite the border.
    if (index >= 0 && (it.flags & MF_POPUP) != 0 && Usable(it.flags & ~MF_POPUP))
      OpenPopupAt(it.sub, POINT{origin_.x + open[level].rect.right - 2, origin_.y + ItemTop(open[level], index) - 1},
                  index);
  }

  void Choose(const Item& it) {
    // A grayed item, separator or submenu leaves the menu open.
    if ((it.flags & MF_POPUP) != 0 || !Usable(it)) return;
    chosen_ = it.id;
    done_ = true;
  }

  void Step(int direction) {
    std::vector<OpenPopup> open = Open();
    if (open.empty()) return;
    const OpenPopup& p = open.back();
    int count = GetMenuItemCount(p.menu);
    if (count <= 0) return;
    int i = p.hover;
    for (int k = 0; k < count; ++k) {
      // Adding count keeps the remainder from going negative: from item 0 of 5, a step of -1 gives
      // 4. Separators are passed over, grayed items are not, and k bounds the search.
      i = (i + direction + count) % count;
      if ((ItemOf(p.menu, i).flags & MF_SEPARATOR) == 0) break;
    }
    Edit([&](MenuOverlay& o) { o.open.back().hover = i; });
  }

  bool Handle(const MSG& m) {
    switch (m.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE: {
        POINT p = PicturePoint(m);
        std::vector<OpenPopup> open = Open();
        // The deepest popup is asked first because it is drawn on top.
        for (size_t level = open.size(); level-- > 0;) {
          int i = ItemAt(open[level], p);
          // The border and separators also belong to the popup: the highlight goes away there, and
          // nothing below it is hit.
          if (i >= 0 || (p.x >= open[level].rect.left && p.x < open[level].rect.right && p.y >= open[level].rect.top &&
                         p.y < open[level].rect.bottom)) {
            Hover(level, i);
            return true;
          }
        }
        int b = BarItemAt(p);
        if (b >= 0 && b != HotBar()) OpenBarItem(b);
        return true;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_NCLBUTTONDOWN: {
        POINT p = PicturePoint(m);
        // A press inside a popup does nothing yet; the item is chosen on release.
        for (const OpenPopup& o : Open())
          if (p.x >= o.rect.left && p.x < o.rect.right && p.y >= o.rect.top && p.y < o.rect.bottom) return true;
        int b = BarItemAt(p);
        if (b >= 0 && b != HotBar()) {
          OpenBarItem(b);
          return true;
        }
        // A press outside the menu (or on its own bar item) closes it.
        done_ = true;
        return true;
      }
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_NCLBUTTONUP: {
        POINT p = PicturePoint(m);
        std::vector<OpenPopup> open = Open();
        for (size_t level = open.size(); level-- > 0;) {
          int i = ItemAt(open[level], p);
          if (i >= 0) {
            Choose(ItemOf(open[level].menu, i));
            return true;
          }
        }
        // A release elsewhere leaves the menu open, so the click that opened it from the bar does
        // not close it again.
        return true;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        std::vector<OpenPopup> open = Open();
        switch (m.wParam) {
          case VK_ESCAPE:
            if (open.size() > 1)
              Edit([&](MenuOverlay& o) { o.open.pop_back(); });
            else
              done_ = true;
            return true;
          case VK_MENU:
          case VK_F10:
            done_ = true;
            return true;
          case VK_UP:
            Step(-1);
            return true;
          case VK_DOWN:
            Step(1);
            return true;
          case VK_RIGHT:
          case VK_LEFT: {
            const bool right = m.wParam == VK_RIGHT;
            if (!open.empty() && right) {
              const OpenPopup& p = open.back();
              Item it = ItemOf(p.menu, p.hover);
              if ((it.flags & MF_POPUP) != 0) {
                Hover(open.size() - 1, p.hover);
                // The first item is highlighted only if the chain has grown, that is, if the
                // submenu really opened.
                Edit([&](MenuOverlay& o) {
                  if (o.open.size() > open.size()) o.open.back().hover = 0;
                });
                return true;
              }
            }
            if (!right && open.size() > 1) {
              Edit([&](MenuOverlay& o) { o.open.pop_back(); });
              return true;
            }
            if (bar_) {
              int count = GetMenuItemCount(bar_);
              // Wraps around: Left from item 0 of 4 gives (0 - 1 + 4) % 4 = 3.
              if (count > 0) OpenBarItem((HotBar() + (right ? 1 : -1) + count) % count);
            }
            return true;
          }
          case VK_RETURN:
            if (!open.empty()) {
              const OpenPopup& p = open.back();
              Item it = ItemOf(p.menu, p.hover);
              if ((it.flags & MF_POPUP) != 0)
                Hover(open.size() - 1, p.hover);
              else
                Choose(it);
            }
            return true;
          default:
            // Other keys are swallowed, so the window does not react to them behind an open menu.
            return true;
        }
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_CHAR:
      case WM_SYSCHAR:
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDBLCLK:
      case WM_MOUSEWHEEL:
        return true;
      default:
        return false;
    }
  }

  HWND h_;
  HMENU bar_;
  // Looked up again under the lock at each use, since the window can go away while the loop runs.
  HWND top_ = nullptr;
  POINT origin_{};
  SIZE size_{};
  bool done_ = false;
  UINT chosen_ = 0;
};

}  // namespace

void RunMenuBar(HWND h, bool mouse, LPARAM point) {
  HMENU bar = GetMenu(h);
  if (!bar || GetMenuItemCount(bar) <= 0) return;
  int index = 0;
  if (mouse) {
    POINT p{GET_X_LPARAM(point), GET_Y_LPARAM(point)};
    RECT r;
    GetWindowRect(h, &r);
    POINT o{0, 0};
    ClientToScreen(h, &o);
    // The bar's rows lie right above the client area.
    POINT at{p.x - o.x, p.y - (o.y - kBarRows)};
    platform::PixelImage scratch(1, 1, platform::PixelFormat::Xrgb8888());
    HDC dc = gdi::CreatePixelDC(scratch.view());
    std::vector<BarItem> layout = BarLayout(dc, bar);
    gdi::ReleasePixelDC(dc);
    // A press to the right of the last item starts no loop.
    index = -1;
    for (size_t i = 0; i < layout.size(); ++i)
      if (at.x >= layout[i].left && at.x < layout[i].right && at.y >= 0 && at.y < kBarRows)
        index = static_cast<int>(i);
    if (index < 0) return;
  }
  SendMessageA(h, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  UINT id = MenuLoop(h, bar).Run(index, nullptr, POINT{});
  // Posted, so the command runs after the loop has ended. Only the low 16 bits of the id are
  // carried.
  if (id != 0 && IsWindow(h)) PostMessageA(h, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
}

}  // namespace user::detail

using namespace user::detail;

BOOL DrawMenuBar(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w || !IsTopLevel(*w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowPicture(*w);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND h, const RECT*) {
  {
    // This block ends before the loop starts, because the loop runs window procedures.
    std::lock_guard<std::recursive_mutex> l(user::menus::Lock());
    if (!user::menus::Get(menu)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (!IsWindow(h)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  UINT id = MenuLoop(h, nullptr).Run(-1, menu, POINT{x, y});
  // TPM_RETURNCMD takes precedence: nothing is posted, whatever TPM_NONOTIFY says.
  if ((flags & TPM_RETURNCMD) != 0) return static_cast<BOOL>(id);
  if (id != 0 && (flags & TPM_NONOTIFY) == 0) PostMessageA(h, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  return id != 0;
}

}  // namespace win
