// The platform's standard controls: buttons (push buttons, check boxes, radio buttons, group
// boxes), statics (texts, icons, bitmaps) and the edit box; and the registration of every class
// the platform draws.
#include "platform/user/controls.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/gdi/surface_dc.h"
#include "platform/user/controls_internal.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/draw.h"
#include "platform/user/internal.h"
#include "platform/user/resource.h"

namespace win {

namespace user::detail {

// Takes the window lock itself and answers false for a handle that is not found.
bool IsClass(HWND h, const char* class_name) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w && w->cls && SameTextNoCase(w->cls->name, class_name);
}

// Sent, not posted: the parent has finished handling the message when this returns. A window
// without a parent notifies nobody.
void NotifyParent(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND parent = GetParent(h);
  if (parent) SendMessageA(parent, message, wparam, lparam);
}

// Returns true when the message has been dealt with, so the caller can stop there. WM_ENABLE asks
// for a redraw but leaves focused as it was.
bool RedrawOnFocusOrEnable(HWND h, UINT message, bool& focused) {
  if (message != WM_SETFOCUS && message != WM_KILLFOCUS && message != WM_ENABLE) return false;
  if (message != WM_ENABLE) focused = message == WM_SETFOCUS;
  InvalidateRect(h, nullptr, FALSE);
  return true;
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// The buffer has one byte more than the text for the terminator, which the final resize cuts off:
// "OK" is read into 3 bytes and returned as 2.
std::string TextOf(HWND h) {
  int n = GetWindowTextLengthA(h);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(h, s.data(), n + 1);
  s.resize(static_cast<size_t>(n));
  return s;
}

namespace {

// --- Buttons --------------------------------------------------------------------------------------

struct ButtonData : ControlData {
  UINT check = BST_UNCHECKED;
  // Whether the button is drawn pressed. During a mouse press this goes false while the pointer is
  // outside, yet tracking stays true.
  bool pushed = false;
  // True from the mouse button going down on the control until it is released or the capture goes
  // to another window.
  bool tracking = false;
  bool focused = false;
  HFONT font = nullptr;
};

// The type is a number within the masked bits, not a set of flags, so it has to be compared for
// equality.
DWORD ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// The radio buttons of h's group: from the sibling that starts the group up to the next start.
std::vector<HWND> RadioGroup(HWND h) {
  HWND parent = GetParent(h);
  std::vector<HWND> siblings;
  {
    // The list is copied under the lock and the lock released at once, because IsClass below takes
    // the same lock.
    std::lock_guard<std::mutex> l(S().lock);
    if (Window* p = Find(parent)) siblings = p->children;
  }
  auto at = std::find(siblings.begin(), siblings.end(), h);
  // A window not found among its parent's children forms a group of its own.
  if (at == siblings.end()) return {h};
  // Walks back to the nearest sibling with WS_GROUP, or to the first child if none has it. With
  // children A (group), B, C, D (group) and h = C, it stops at A, and the loop below ends at D.
  auto start = at;
  while (start != siblings.begin() && (StyleOf(*start) & WS_GROUP) == 0) --start;
  std::vector<HWND> group;
  for (auto it = start; it != siblings.end(); ++it) {
    // The start is exempt, since its own WS_GROUP would otherwise end the group at once.
    if (it != start && (StyleOf(*it) & WS_GROUP) != 0) break;
    // Other controls between the radio buttons are passed over without ending the group.
    if (IsClass(*it, WC_BUTTONA) && IsRadio(ButtonType(*it))) group.push_back(*it);
  }
  return group;
}

// The common end of a mouse click, a press of the space bar and BM_CLICK. The check state changes
// before the parent is told, so a handler asking for it sees the new one. Check boxes and radio
// buttons that are not of the automatic types keep their state, and setting it is left to the
// parent.
void Click(HWND h) {
  DWORD type = ButtonType(h);
  if (type == BS_GROUPBOX) return;
  if (type == BS_AUTOCHECKBOX) {
    // Anything other than BST_CHECKED becomes checked. The state goes through messages, not
    // through ButtonData, so a procedure put in front of this one sees the change too.
    UINT now = static_cast<UINT>(SendMessageA(h, BM_GETCHECK, 0, 0));
    SendMessageA(h, BM_SETCHECK, now == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    // The others are cleared first, so two buttons of the group are not both checked at any
    // moment.
    for (HWND other : RadioGroup(h))
      if (other != h) SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
  }
  // The low word carries the control's id, the high word the notification code, and lParam the
  // button's handle.
  NotifyParent(h, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), BN_CLICKED), reinterpret_cast<LPARAM>(h));
}

void PaintCheckMark(HDC dc, int x, int y, COLORREF colour) {
  // The second pass draws the same two strokes one pixel lower, which makes the mark two pixels
  // thick.
  for (int d = 0; d < 2; ++d) {
    draw::Line(dc, x + 2, y + 5 + d, x + 4, y + 7 + d, colour);
    draw::Line(dc, x + 4, y + 7 + d, x + 9, y + 2 + d, colour);
  }
}

void PaintRadio(HDC dc, int x, int y, bool checked, COLORREF ring, COLORREF dot) {
  // A ring of radius 6 and a dot of radius 2.5 at the centre of a 13 × 13 box.
  for (int j = 0; j < 13; ++j)
    for (int i = 0; i < 13; ++i) {
      // Squared distance from the centre pixel (6, 6). Pixel (12, 6) gives 36 and (11, 6) gives
      // 25, both ring; (10, 6) gives 16, inside; (8, 7) gives 5, dot. The corner (0, 0) gives 72
      // and keeps the background.
      double dx = i - 6.0, dy = j - 6.0, d2 = dx * dx + dy * dy;
      if (d2 <= 36.5 && d2 >= 25.0)
        SetPixel(dc, x + i, y + j, ring);
      else if (d2 < 25.0)
        SetPixel(dc, x + i, y + j, checked && d2 <= 6.5 ? dot : draw::kWindow);
    }
}

void PaintButton(HWND h, HDC dc, ButtonData& d) {
  RECT r;
  GetClientRect(h, &r);
  const bool enabled = IsWindowEnabled(h);
  const COLORREF text = enabled ? draw::kText : draw::kGrayText;
  const std::string label = TextOf(h);
  HFONT font = d.font ? d.font : draw::DefaultFont();
  DWORD type = ButtonType(h);
  draw::Fill(dc, r, draw::kFace);
  if (type == BS_GROUPBOX) {
    // A frame below the caption's middle, the caption cut into its top line.
    int half = draw::LineHeight(font) / 2;
    draw::Frame(dc, RECT{r.left, r.top + half, r.right, r.bottom}, draw::kShadow);
    int w = draw::TextWidth(dc, font, draw::ParseLabel(label).text);
    if (!label.empty()) {
      // Wipes out the piece of frame behind the caption, with 2 pixels to spare on either side of
      // the text.
      draw::Fill(dc, RECT{r.left + 6, r.top, r.left + 10 + w, r.top + 2 * half}, draw::kFace);
      draw::DrawLabel(dc, font, label, RECT{r.left + 8, r.top, r.left + 8 + w, r.top + 2 * half}, draw::Align::Left,
                      text);
    }
    return;
  }
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || IsRadio(type)) {
    // Centres the 13-pixel box in the height: a control 21 pixels high puts it at y = 4.
    int y = (r.bottom - r.top - 13) / 2;
    if (IsRadio(type)) {
      PaintRadio(dc, 0, y, d.check == BST_CHECKED, enabled ? draw::kDark : draw::kShadow, text);
    } else {
      draw::Fill(dc, RECT{0, y, 13, y + 13}, d.pushed ? draw::kFace : draw::kWindow);
      draw::Frame(dc, RECT{0, y, 13, y + 13}, enabled ? draw::kDark : draw::kShadow);
      if (d.check == BST_CHECKED) PaintCheckMark(dc, 1, y + 1, text);
    }
    // The label starts 5 pixels to the right of the 13-pixel box.
    RECT tr{r.left + 18, r.top, r.right, r.bottom};
    draw::DrawLabel(dc, font, label, tr, draw::Align::Left, text);
    if (d.focused) {
      int w = draw::TextWidth(dc, font, draw::ParseLabel(label).text);
      int lh = draw::LineHeight(font);
      int ty = (r.bottom - r.top - lh) / 2;
      // Kept within the control's right edge, so the focus frame still closes when the label is
      // too long.
      draw::Frame(dc, RECT{tr.left - 2, ty, std::min<LONG>(tr.left + w + 2, r.right), ty + lh}, draw::kShadow);
    }
    return;
  }
  // Push buttons.
  draw::Fill(dc, r, d.pushed ? 0xE0E0E0 : 0xFAFAFA);
  const bool is_default = type == BS_DEFPUSHBUTTON;
  draw::Frame(dc, r, enabled ? (is_default || d.focused ? draw::kHighlight : draw::kDark) : draw::kShadow);
  // A second frame inside the first gives the default button a border of two pixels; a button that
  // merely has the focus gets one.
  if (is_default && enabled) draw::Frame(dc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, draw::kHighlight);
  RECT tr = r;
  if (d.pushed) OffsetRect(&tr, 1, 1);
  draw::DrawLabel(dc, font, label, tr, draw::Align::Center, text);
}

// Mouse and keyboard both work through pushed: pressing sets it, and releasing calls Click only if
// it is still set. Drawing happens only in WM_PAINT, so the other cases change the state and
// invalidate the window.
LRESULT ButtonProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<ButtonData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  // Without state there is nothing to work on; past this line each case may use d freely.
  if (!d) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      if (l) InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case BM_GETCHECK:
      return d->check;
    case BM_SETCHECK:
      // Only the low two bits hold the check state. A redraw is asked for only when the state
      // really changes.
      if (d->check != (w & 3)) {
        d->check = static_cast<UINT>(w & 3);
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case BM_GETSTATE:
      return d->check | (d->pushed ? BST_PUSHED : 0) | (d->focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
      d->pushed = w != 0;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case BM_SETSTYLE:
      // Replaces the type bits alone, so the visible, group and other style bits survive.
      SetWindowLongA(h, GWL_STYLE, static_cast<LONG>((StyleOf(h) & ~BS_TYPEMASK) | (w & BS_TYPEMASK)));
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case BM_CLICK:
      Click(h);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (ButtonType(h) == BS_GROUPBOX) return 0;
      d->tracking = true;
      d->pushed = true;
      // With the capture, the release arrives here even when the pointer has left the button.
      SetCapture(h);
      SetFocus(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (d->tracking) {
        RECT r;
        GetClientRect(h, &r);
        POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        bool inside = PtInRect(&r, p);
        // Dragging off the button lifts it and dragging back presses it again, with a redraw only
        // on crossing the edge.
        if (inside != d->pushed) {
          d->pushed = inside;
          InvalidateRect(h, nullptr, FALSE);
        }
      }
      return DefWindowProcA(h, m, w, l);
    case WM_LBUTTONUP:
      if (d->tracking) {
        // Cleared before ReleaseCapture, so that the WM_CAPTURECHANGED this causes finds no press
        // to cancel. The old pushed is saved first, since it decides whether the release counts as
        // a click.
        d->tracking = false;
        bool was = d->pushed;
        d->pushed = false;
        ReleaseCapture();
        InvalidateRect(h, nullptr, FALSE);
        if (was) Click(h);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the capture, so the press is dropped without a click. Capture passing
      // to this same button changes nothing.
      if (d->tracking && reinterpret_cast<HWND>(l) != h) {
        d->tracking = false;
        d->pushed = false;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_KEYDOWN:
      if (w == VK_SPACE && ButtonType(h) != BS_GROUPBOX) {
        d->pushed = true;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_KEYUP:
      // Needs a press still in force: if the focus was lost in between, releasing the space bar
      // does not click.
      if (w == VK_SPACE && d->pushed) {
        d->pushed = false;
        InvalidateRect(h, nullptr, FALSE);
        Click(h);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      d->focused = m == WM_SETFOCUS;
      // Losing the focus ends a press made with the space bar, but not one the mouse is still
      // tracking.
      if (!d->focused) d->pushed = d->tracking;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintButton(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// --- Statics --------------------------------------------------------------------------------------

struct StaticData : ControlData {
  HFONT font = nullptr;
  HICON icon = nullptr;
  HBITMAP bitmap = nullptr;
  // Has precedence over bitmap when painting, so whoever sets a new bitmap must clear this.
  const resource::Picture* picture = nullptr;  // a compiled bitmap
};

void DrawArgb(HDC dc, const platform::PixelImage& argb, int x0, int y0) {
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      uint32_t p = argb.view().ReadArgb(x, y);
      uint32_t a = p >> 24;
      // Fully transparent pixels are skipped, leaving what is already drawn there.
      if (a == 0) continue;
      if (a < 255) {
        // Blended over the face colour the control stands on.
        uint32_t under = 0xF0F0F0;
        uint32_t out = 0;
        // Mixes blue, green and red in turn. A channel of 0 with alpha 128 over 0xF0 gives (0 ×
        // 128 + 240 × 127) / 255 = 119.
        for (int s = 0; s <= 16; s += 8) {
          uint32_t c = (p >> s) & 0xFF, u = (under >> s) & 0xFF;
          out |= ((c * a + u * (255 - a)) / 255) << s;
        }
        p = out;
      }
      SetPixel(dc, x0 + x, y0 + y, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
}

void PaintStatic(HWND h, HDC dc, StaticData& d) {
  RECT r;
  GetClientRect(h, &r);
  DWORD style = StyleOf(h);
  draw::Fill(dc, r, draw::kFace);
  switch (style & SS_TYPEMASK) {
    case SS_ICON:
      if (const platform::PixelImage* px = resource::IconPixels(d.icon)) DrawArgb(dc, *px, 0, 0);
      return;
    case SS_BITMAP:
      if (d.picture) {
        DrawArgb(dc, d.picture->argb, 0, 0);
      } else if (d.bitmap) {
        HDC mem = CreateCompatibleDC(nullptr);
        HBITMAP old = SelectObject(mem, d.bitmap);
        BITMAP bm{};
        GetObjectA(d.bitmap, sizeof bm, &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The bitmap must be out of the memory DC before that is deleted; it stays with whoever
        // set it and is selected again at the next paint.
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      return;
    default: {
      draw::Align align = (style & SS_TYPEMASK) == SS_CENTER  ? draw::Align::Center
                          : (style & SS_TYPEMASK) == SS_RIGHT ? draw::Align::Right
                                                              : draw::Align::Left;
      RECT tr = r;
      if ((style & SS_SUNKEN) != 0) {
        draw::Edge(dc, r, false);
        InflateRect(&tr, -2, -1);
      }
      draw::DrawWrapped(dc, d.font ? d.font : draw::DefaultFont(), draw::ParseLabel(TextOf(h)).text, tr, align,
                        IsWindowEnabled(h) ? draw::kText : draw::kGrayText);
      return;
    }
  }
}

// For the icon and bitmap types the window name given at creation is a resource number, not a
// text. A name that is no number leaves the control without a picture, which a later STM_SETICON
// or STM_SETIMAGE can supply.
void LoadStaticImage(HWND h, StaticData& d, const CREATESTRUCTA* cs) {
  DWORD type = static_cast<DWORD>(cs->style) & SS_TYPEMASK;
  if (type != SS_ICON && type != SS_BITMAP) return;
  int id = resource::NumberOf(cs->lpszName);
  if (id < 0) return;
  if (type == SS_ICON) {
    d.icon = LoadIconA(cs->hInstance, MAKEINTRESOURCEA(id));
  } else {
    d.picture = resource::FindBitmap(id);
    // The compiled pictures come first; LoadImageA is asked only when they have none with this
    // number.
    if (!d.picture)
      d.bitmap = reinterpret_cast<HBITMAP>(LoadImageA(cs->hInstance, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0));
  }
  if (!d.icon && !d.picture && !d.bitmap) Log("static %d: no picture of resource %d", GetDlgCtrlID(h), id);
}

LRESULT StaticProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<StaticData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  if (!d) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case WM_CREATE:
      LoadStaticImage(h, *d, reinterpret_cast<CREATESTRUCTA*>(l));
      return 0;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case STM_SETICON: {
      HICON old = d->icon;
      d->icon = reinterpret_cast<HICON>(w);
      InvalidateRect(h, nullptr, FALSE);
      // The icon replaced goes back to the sender and is not destroyed here.
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(d->icon);
    case STM_SETIMAGE: {
      LRESULT old;
      if (w == IMAGE_ICON) {
        old = reinterpret_cast<LRESULT>(d->icon);
        d->icon = reinterpret_cast<HICON>(l);
      } else {
        old = reinterpret_cast<LRESULT>(d->bitmap);
        d->bitmap = reinterpret_cast<HBITMAP>(l);
        // Otherwise PaintStatic would go on drawing the compiled picture in place of the new
        // bitmap.
        d->picture = nullptr;
      }
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case STM_GETIMAGE:
      return w == IMAGE_ICON ? reinterpret_cast<LRESULT>(d->icon) : reinterpret_cast<LRESULT>(d->bitmap);
    case WM_SETTEXT:
    case WM_ENABLE: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      InvalidateRect(h, nullptr, FALSE);
      // The sender of WM_SETTEXT needs the default procedure's result; WM_ENABLE is answered with
      // 0.
      return m == WM_SETTEXT ? r : 0;
    }
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintStatic(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// --- Edit boxes -----------------------------------------------------------------------------------

struct EditData : ControlData {
  HFONT font = nullptr;
  int top_line = 0;  // the first line shown
  // Zero before the first paint, which leaves ScrollEdit no room to move.
  int lines = 0;     // lines at the last paint
  int visible = 1;   // lines that fit
  bool focused = false;
};

void PaintEdit(HWND h, HDC dc, EditData& d) {
  RECT r;
  GetClientRect(h, &r);
  const bool read_only = (StyleOf(h) & ES_READONLY) != 0;
  draw::Fill(dc, r, IsWindowEnabled(h) ? draw::kWindow : draw::kFace);
  draw::Edge(dc, r, false);
  RECT tr{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
  HFONT font = d.font ? d.font : draw::DefaultFont();
  std::string text = TextOf(h);
  // Without a line break find_first_of gives npos, and substr then keeps the whole text.
  if ((StyleOf(h) & ES_MULTILINE) == 0) {
    // One line: the text up to its first line break.
    text = text.substr(0, text.find_first_of("\r\n"));
  }
  const int step = draw::LineHeight(font);
  // At least 1 even in a box lower than one line, so the page keys still move.
  d.visible = std::max(1, static_cast<int>((tr.bottom - tr.top) / step));
  d.lines = draw::DrawWrapped(dc, font, text, tr, draw::Align::Left, IsWindowEnabled(h) ? draw::kText : draw::kGrayText,
                              d.top_line);
  if (d.focused && !read_only) {
    // A caret after the last character.
    HFONT old = SelectObject(dc, font);
    // Wraps to the same width and with the same font as the drawing above, or the caret would land
    // on another line than the text's end.
    std::vector<std::string> lines = draw::WrapLines(dc, text, tr.right - tr.left);
    SelectObject(dc, old);
    // The row of the last line within the box. With 10 lines and top_line 7 it is 2; with top_line
    // 0 it is 9, and a box showing 5 lines draws no caret.
    int last = static_cast<int>(lines.size()) - 1 - d.top_line;
    if (last >= 0 && last < d.visible) {
      int x = tr.left + draw::TextWidth(dc, font, lines.back());
      draw::Fill(dc, RECT{x, tr.top + last * step, x + 1, tr.top + (last + 1) * step - 1}, draw::kText);
    }
  }
}

void ScrollEdit(HWND h, EditData& d, int by) {
  // With 20 lines and 5 visible the top line stays within 0 to 15, so a page down from 12 stops at
  // 15. The inner max keeps the upper limit from falling below 0 when all lines fit, as std::clamp
  // requires.
  int top = std::clamp(d.top_line + by, 0, std::max(0, d.lines - d.visible));
  if (top != d.top_line) {
    d.top_line = top;
    InvalidateRect(h, nullptr, FALSE);
  }
}

LRESULT EditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<EditData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  if (!d) return DefWindowProcA(h, m, w, l);
  if (RedrawOnFocusOrEnable(h, m, d->focused)) return 0;
  switch (m) {
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(w);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(d->font);
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcA(h, m, w, l);
      // A new text is shown from its beginning, since the old scroll position may lie beyond its
      // end.
      d->top_line = 0;
      InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_MOUSEWHEEL:
      // Three lines a notch: a delta of 120 scrolls by -3, towards the start. Multiplying before
      // dividing lets a smaller delta count too, so 40 gives -1.
      ScrollEdit(h, *d, -3 * GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA);
      return 0;
    case WM_KEYDOWN:
      switch (w) {
        case VK_UP: ScrollEdit(h, *d, -1); return 0;
        case VK_DOWN: ScrollEdit(h, *d, 1); return 0;
        case VK_PRIOR: ScrollEdit(h, *d, -d->visible); return 0;
        case VK_NEXT: ScrollEdit(h, *d, d->visible); return 0;
        default: return 0;
      }
    // There is no insertion point: characters are added at the end and backspace removes from the
    // end.
    case WM_CHAR: {
      if ((StyleOf(h) & ES_READONLY) != 0) return 0;
      std::string text = TextOf(h);
      if (w == 0x08) {
        if (text.empty()) return 0;
        // The last character, both bytes of a double-byte one.
        const char* end = text.c_str() + text.size();
        // CharPrevA finds where the last character starts: one single-byte and one double-byte
        // character, 3 bytes, are cut to 1.
        text.resize(static_cast<size_t>(CharPrevA(text.c_str(), end) - text.c_str()));
      } else if (w >= 0x20 || (w == '\r' && (StyleOf(h) & ES_MULTILINE) != 0)) {
        text += static_cast<char>(w);
        // Enter is stored as the pair CR LF.
        if (w == '\r') text += '\n';
      } else {
        return 0;
      }
      // Stores the text through the default procedure directly, because the WM_SETTEXT case above
      // would scroll back to the top at every key.
      DefWindowProcA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintEdit(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

void AddClass(const char* name, WNDPROC proc, UINT style = 0) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  RegisterClassA(&wc);
}

}  // namespace

// If the window is not found, the data is not stored.
void SetData(HWND h, std::shared_ptr<ControlData> data) {
  std::lock_guard<std::mutex> l(S().lock);
  if (Window* w = Find(h)) w->control = std::move(data);
}

// The shared pointer is copied under the lock, so the data outlives the call even if the window
// drops its own reference.
std::shared_ptr<ControlData> RawData(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  return w ? w->control : nullptr;
}

// The classes are registered once, by the initialiser of a local static, which C++ runs a single
// time even when threads arrive together. RegisterPaintProvider stands outside it and runs at each
// call.
void RegisterPlatformClasses() {
  RegisterPaintProvider();
  static bool done = [] {
    AddClass(kDialogClass, DefDlgProcA);
    AddClass(WC_BUTTONA, ButtonProc);
    AddClass(WC_STATICA, StaticProc);
    AddClass(WC_EDITA, EditProc);
    AddClass(TRACKBAR_CLASSA, TrackbarProc);
    AddClass(PROGRESS_CLASSA, ProgressProc);
    AddClass(WC_LISTVIEWA, ListViewProc);
    return true;
  }();
  (void)done;
}

}  // namespace user::detail

// The public way to the registration; calling it again registers no class twice.
void InitCommonControls() { user::detail::RegisterPlatformClasses(); }

}  // namespace win
