// Message boxes: a dialog made for the text, with the icon of its kind and its buttons.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gdi/surface_dc.h"
#include "platform/user/controls.h"
#include "platform/user/dialog_internal.h"
#include "platform/user/draw.h"
#include "platform/user/internal.h"

namespace win {

namespace user::detail {

namespace {

// The hook is allocated once on first use and never freed, so it stays usable even while other
// static objects are being destroyed at exit.
TestHook<user::MessageBoxPolicy>& Policy() {
  static auto* policy = new TestHook<user::MessageBoxPolicy>;
  return *policy;
}

// Button captions in code page 932: "はい(&Y)", "いいえ(&N)", "キャンセル".
constexpr const char* kYes = "\x82\xcd\x82\xa2(&Y)";
constexpr const char* kNo = "\x82\xa2\x82\xa2\x82\xa6(&N)";
constexpr const char* kCancel = "\x83\x4c\x83\x83\x83\x93\x83\x5a\x83\x8b";

// The same id goes into the dialog template and into the STM_SETICON message that BoxProc sends,
// so both must use this constant.
constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;

enum class IconKind { None, Information, Exclamation, Error, Question };

// The icon bits form one number, not separate flags: MB_ICONEXCLAMATION is 0x30 and shares bits
// with 0x10 and 0x20. The masked value must therefore be compared whole. An unlisted value gives
// None, which also removes the icon's space from the layout.
IconKind KindOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONINFORMATION: return IconKind::Information;
    case MB_ICONEXCLAMATION: return IconKind::Exclamation;
    case MB_ICONERROR: return IconKind::Error;
    case MB_ICONQUESTION: return IconKind::Question;
    default: return IconKind::None;
  }
}

// The 32 × 32 pictures of the four kinds, drawn from shapes: a blue disc with "i", a yellow
// triangle with "!", a red disc with a cross, a blue disc with "?".
platform::PixelImage IconPicture(IconKind kind) {
  platform::PixelImage img(32, 32, platform::PixelFormat::Argb8888());
  const platform::PixelBuffer& v = img.view();
  const uint32_t blue = 0xFF2A6FD6, red = 0xFFD63A2A, yellow = 0xFFF2C12E, white = 0xFFFFFFFF, black = 0xFF202020;
  auto disc = [&](uint32_t colour) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Distances are measured from pixel centres to the middle of the image at (16, 16), which
        // keeps the disc symmetric.
        double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
        double d = std::sqrt(dx * dx + dy * dy);
        // The last pixel of the radius fades out: at d = 15.5 the alpha is 0.5 * 255, cut to 127,
        // over the unchanged colour bits. Beyond 16 the pixel is fully transparent.
        if (d <= 15.0) v.WriteArgb(x, y, colour);
        else if (d <= 16.0) v.WriteArgb(x, y, (static_cast<uint32_t>((16.0 - d) * 255) << 24) | (colour & 0xFFFFFF));
        else v.WriteArgb(x, y, 0);
      }
  };
  // The right and bottom edges are exclusive, so box(14, 7, 18, 11) fills 4 × 4 pixels.
  auto box = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) v.WriteArgb(x, y, colour);
  };
  switch (kind) {
    case IconKind::Information:
      disc(blue);
      box(14, 7, 18, 11, white);
      box(14, 13, 18, 25, white);
      break;
    case IconKind::Question:
      disc(blue);
      box(11, 7, 21, 10, white);
      box(18, 7, 21, 15, white);
      box(14, 13, 21, 16, white);
      box(14, 13, 17, 20, white);
      box(14, 22, 17, 25, white);
      break;
    case IconKind::Error:
      disc(red);
      // Two diagonals, each three pixels wide, cross over rows 9 to 22. With t they reach from x =
      // 8 to x = 23, inside the disc.
      for (int i = 0; i < 14; ++i)
        for (int t = -1; t <= 1; ++t) {
          v.WriteArgb(9 + i + t, 9 + i, white);
          v.WriteArgb(22 - i + t, 9 + i, white);
        }
      break;
    case IconKind::Exclamation:
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // A triangle with its apex at the top middle.
          int half = (y * 15) / 30;
          // Half the width grows by one pixel every two rows: row 1 covers x = 15 to 16, and row
          // 30, with half = 15, covers the full 0 to 31.
          bool in = y >= 1 && y <= 30 && x >= 16 - half - 1 && x <= 15 + half + 1;
          v.WriteArgb(x, y, in ? yellow : 0);
        }
      box(14, 10, 18, 22, black);
      box(14, 24, 18, 28, black);
      break;
    case IconKind::None:
      break;
  }
  return img;
}

// Each kind's icon is made on first request and then shared by all later boxes, so a box must not
// destroy the handle it gets. The lock keeps two threads from making the same icon twice. The
// array is indexed by the enum value and needs a slot for every IconKind.
HICON IconOf(IconKind kind) {
  static std::mutex lock;
  static HICON icons[5] = {};
  std::lock_guard<std::mutex> l(lock);
  int i = static_cast<int>(kind);
  if (!icons[i]) icons[i] = resource::MakeIcon(IconPicture(kind));
  return icons[i];
}

// Lives on the stack of MessageBoxA and reaches BoxProc by pointer, so it must outlast the modal
// loop.
struct BoxState {
  UINT type;
  HICON icon;
  int default_id;
};


INT_PTR BoxProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG: {
      auto* st = reinterpret_cast<BoxState*>(l);
      // Stored so that WM_COMMAND can find the button set again; l carries the state only in
      // WM_INITDIALOG.
      SetWindowLongPtrA(h, GWLP_USERDATA, l);
      if (st->icon) SendDlgItemMessageA(h, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(st->icon), 0);
      SendMessageA(h, DM_SETDEFID, static_cast<WPARAM>(st->default_id), 0);
      if (HWND def = GetDlgItem(h, st->default_id)) SetFocus(def);
      // Returning TRUE would let the dialog code choose the focus itself and undo the SetFocus
      // above.
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* st = reinterpret_cast<BoxState*>(GetWindowLongPtrA(h, GWLP_USERDATA));
      int id = LOWORD(w);
      // With no state stored, the box is treated as having a lone OK.
      UINT buttons = st ? st->type & 0x0F : MB_OK;
      if (id == IDCANCEL) {
        // Escape and the close box: Cancel where there is one, OK for a lone OK, nothing for Yes/No.
        if (buttons == MB_YESNO) return TRUE;
        if (buttons == MB_OK) id = IDOK;
      }
      // Other ids, such as those of the icon and the text, do not close the box. The id passed
      // here becomes the result of MessageBoxA.
      if (id == IDOK || id == IDCANCEL || id == IDYES || id == IDNO) EndDialog(h, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

}  // namespace user::detail

namespace user {

void SetMessageBoxPolicy(MessageBoxPolicy policy) { detail::Policy().Set(std::move(policy)); }

}  // namespace user

using namespace user::detail;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string body = text ? text : "";
  // "エラー" when no caption is given, as Windows' Japanese boxes say.
  const std::string title = caption ? caption : "\x83\x47\x83\x89\x81\x5b";
  // The policy is asked before the button check, so it can also answer for button sets that the
  // box below does not support. An answer of 0 means no decision, and the real box is shown.
  if (user::MessageBoxPolicy policy = Policy().Get()) {
    int answer = policy(user::MessageBoxRequest{owner, body, title, type});
    if (answer != 0) return answer;
  }
  const UINT buttons = type & 0x0F;
  if (buttons != MB_OK && buttons != MB_OKCANCEL && buttons != MB_YESNO) {
    NotImplemented("MessageBoxA with these buttons");
    return 0;
  }
  struct Button {
    int id;
    const char* label;
  };
  std::vector<Button> row;
  if (buttons == MB_YESNO)
    row = {{IDYES, kYes}, {IDNO, kNo}};
  else if (buttons == MB_OKCANCEL)
    row = {{IDOK, "OK"}, {IDCANCEL, kCancel}};
  else
    row = {{IDOK, "OK"}};
  // A second default button counts only where there is one; MB_OK with MB_DEFBUTTON2 still uses
  // index 0.
  const int default_index = (type & MB_DEFBUTTON2) != 0 && row.size() > 1 ? 1 : 0;

  // Lay the box out for its text: at most 420 pixels of text a line.
  const IconKind kind = KindOf(type);
  HFONT font = user::draw::DefaultFont();
  // A one-pixel image is enough, since the DC over it serves only to measure text. It must outlive
  // the DC, which is released below.
  platform::PixelImage scratch(1, 1, platform::PixelFormat::Xrgb8888());
  HDC dc = gdi::CreatePixelDC(scratch.view());
  SelectObject(dc, font);
  std::vector<std::string> lines = user::draw::WrapLines(dc, body, 420);
  int text_width = 0;
  for (const std::string& line : lines) text_width = std::max(text_width, user::draw::TextWidth(dc, font, line));
  gdi::ReleasePixelDC(dc);
  const int line_height = user::draw::LineHeight(font);
  const int text_height = static_cast<int>(lines.size()) * line_height;
  const int icon_space = kind == IconKind::None ? 0 : 32 + 12;
  const int body_height = std::max(text_height, kind == IconKind::None ? 0 : 32);
  const int button_w = 84, button_h = 24, gap = 8;
  const int row_width = static_cast<int>(row.size()) * button_w + (static_cast<int>(row.size()) - 1) * gap;
  // The widest of three needs wins: text with margins, button row with margins, or 180. For 100
  // pixels of text, no icon and a lone OK these are 132, 116 and 180, so the width is 180 and the
  // button starts at x = 48.
  const int width = std::max({16 + icon_space + text_width + 16, row_width + 32, 180});
  const int height = 16 + body_height + 16 + button_h + 12;

  resource::DialogTemplate t;
  t.caption = title;
  t.width = width;
  t.height = height;
  if (kind != IconKind::None) {
    resource::ControlTemplate icon;
    icon.kind = resource::ControlKind::Icon;
    icon.id = kIconId;
    icon.x = 16;
    icon.y = 16;
    icon.width = 32;
    icon.height = 32;
    t.controls.push_back(icon);
  }
  resource::ControlTemplate label;
  label.kind = resource::ControlKind::Text;
  label.id = kTextId;
  label.text = body;
  label.x = 16 + icon_space;
  label.y = 16 + (body_height - text_height) / 2;
  label.width = text_width + 4;
  label.height = text_height;
  t.controls.push_back(label);
  int x = (width - row_width) / 2;
  for (size_t i = 0; i < row.size(); ++i) {
    resource::ControlTemplate b;
    b.kind = static_cast<int>(i) == default_index ? resource::ControlKind::DefButton : resource::ControlKind::Button;
    b.id = row[i].id;
    b.text = row[i].label;
    b.x = x;
    b.y = height - 12 - button_h;
    b.width = button_w;
    b.height = button_h;
    t.controls.push_back(b);
    x += button_w + gap;
  }

  HWND top = nullptr;
  if (owner) {
    // The lock covers the lookup of the owner's root window. Just the handle leaves this block, so
    // the Window pointer is not used once the lock is released.
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Root(Find(owner));
    top = w ? w->handle : nullptr;
  }
  // Remembers whether this call did the disabling. A window that was already disabled, for
  // instance by an outer modal box, is neither enabled on failure nor handed to RunModal.
  bool disabled = top && IsWindowEnabled(top);
  if (disabled) EnableWindow(top, FALSE);
  // The id comes from the same row that built the buttons, so MB_YESNO with MB_DEFBUTTON2 focuses
  // IDNO.
  BoxState state{type, kind == IconKind::None ? nullptr : IconOf(kind), row[default_index].id};
  HWND box = CreateDialogFrom(t, nullptr, top, BoxProc, reinterpret_cast<LPARAM>(&state), true);
  // RunModal is not reached here, so the owner has to be enabled again before returning 0.
  if (!box) {
    if (disabled) EnableWindow(top, TRUE);
    return 0;
  }
  return static_cast<int>(RunModal(box, disabled ? top : nullptr));
}

}  // namespace win
