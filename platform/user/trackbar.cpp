// The common controls with a value: trackbars and progress bars.
#include <algorithm>

#include "platform/user/controls.h"
#include "platform/user/controls_internal.h"
#include "platform/user/draw.h"

namespace win::user::detail {

namespace {

// --- Trackbars ------------------------------------------------------------------------------------

constexpr int kMargin = 8;       // from the ends to the channel's first and last position
constexpr int kThumbHalf = 5;
constexpr int kThumbHeight = 18;

// One trackbar's state. SetPos keeps pos within min..max, so a new range has to go through
// SetRange, which clamps pos again.
struct TrackbarData : ControlData {
  LONG min = 0, max = 100, pos = 0;
  LONG tic_freq = 1;
  LONG page = 20;
  // Until TBM_SETPAGESIZE sets this, the page follows the range as a fifth of it.
  bool page_set = false;
  LONG line = 1;
  bool dragging = false;
  int drag_offset = 0;  // from the thumb's centre to where it was taken
  bool focused = false;
};

// Pixels the thumb's centre can travel: a client area 200 wide gives 184. At least 1, because
// PosFromX divides by it.
int Span(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  return std::max<int>(1, r.right - r.left - 2 * kMargin);
}

// The x of the thumb's centre. With a span of 184, position 50 of 0..100 lies at 8 + 92 = 100. The
// product is 64-bit so that large ranges do not overflow it; an empty range puts the thumb at the
// left end instead of dividing by zero.
int PosX(HWND h, const TrackbarData& d) {
  if (d.max <= d.min) return kMargin;
  return kMargin + static_cast<int>(static_cast<int64_t>(d.pos - d.min) * Span(h) / (d.max - d.min));
}

// The inverse of PosX, rounded to the nearest position: adding span before dividing by 2 * span
// adds one half. With a span of 184 and 0..100, x = 101 is 50.54 and gives 51. The clamp covers a
// mouse dragged beyond either end.
LONG PosFromX(HWND h, const TrackbarData& d, int x) {
  if (d.max <= d.min) return d.min;
  int64_t range = d.max - d.min, span = Span(h);
  int64_t v = d.min + ((x - kMargin) * range * 2 + span) / (2 * span);
  return static_cast<LONG>(std::clamp<int64_t>(v, d.min, d.max));
}

// Tells the parent as a scroll bar would, with this control's handle in lParam. The position is
// cut to 16 bits and sent only with the thumb codes; for the others the parent has to ask with
// TBM_GETPOS.
void Notify(HWND h, WORD code, LONG pos) {
  NotifyParent(h, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(h));
}

void SetPos(HWND h, TrackbarData& d, LONG pos) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow; a reversed range gives min.
  pos = std::clamp(pos, d.min, std::max(d.min, d.max));
  if (pos != d.pos) {
    d.pos = pos;
    InvalidateRect(h, nullptr, FALSE);
  }
}

// Sets both ends, then the default page: 0..10 gives 2, 0..3 gives 1.
void SetRange(HWND h, TrackbarData& d, LONG min, LONG max) {
  d.min = min;
  d.max = max;
  if (!d.page_set) d.page = std::max<LONG>(1, (max - min) / 5);
  SetPos(h, d, d.pos);
  // Needed even when pos did not change, since the thumb and ticks move with the range.
  InvalidateRect(h, nullptr, FALSE);
}

void PaintTrackbar(HWND h, HDC dc, const TrackbarData& d) {
  RECT r;
  GetClientRect(h, &r);
  const bool enabled = IsWindowEnabled(h);
  draw::Fill(dc, r, draw::kFace);
  const int cy = 2 + kThumbHeight / 2;
  // The channel.
  draw::Fill(dc, RECT{kMargin - 2, cy - 2, r.right - kMargin + 2, cy + 2}, draw::kWindow);
  draw::Edge(dc, RECT{kMargin - 2, cy - 2, r.right - kMargin + 2, cy + 2}, false);
  // Ticks under the channel, the ends always.
  if ((StyleOf(h) & TBS_NOTICKS) == 0 && (StyleOf(h) & TBS_AUTOTICKS) != 0 && d.max > d.min) {
    const int ty = 2 + kThumbHeight + 2;
    // A frequency of zero or less would keep the loop below from ending.
    LONG freq = std::max<LONG>(1, d.tic_freq);
    for (LONG v = d.min; v <= d.max; v += freq) {
      int x = kMargin + static_cast<int>(static_cast<int64_t>(v - d.min) * Span(h) / (d.max - d.min));
      draw::Fill(dc, RECT{x, ty, x + 1, ty + 3}, draw::kDark);
    }
    // The loop can step over the last position: 0..10 by 4 marks 0, 4 and 8, and this marks 10.
    draw::Fill(dc, RECT{kMargin + Span(h), ty, kMargin + Span(h) + 1, ty + 3}, draw::kDark);
  }
  // The thumb.
  int x = PosX(h, d);
  // The right edge is exclusive, so the + 1 makes the thumb 11 pixels wide and centred on x.
  RECT thumb{x - kThumbHalf, 2, x + kThumbHalf + 1, 2 + kThumbHeight};
  draw::Fill(dc, thumb, d.dragging ? 0xE0E0E0 : enabled ? 0xFAFAFA : draw::kFace);
  draw::Frame(dc, thumb, enabled ? (d.focused ? draw::kHighlight : draw::kDark) : draw::kShadow);
}

}  // namespace

LRESULT TrackbarProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<TrackbarData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  if (!d) return DefWindowProcA(h, m, w, l);
  if (RedrawOnFocusOrEnable(h, m, d->focused)) return 0;
  switch (m) {
    case TBM_GETPOS:
      return d->pos;
    case TBM_GETRANGEMIN:
      return d->min;
    case TBM_GETRANGEMAX:
      return d->max;
    case TBM_SETPOS:
      SetPos(h, *d, static_cast<LONG>(l));
      return 0;
    case TBM_SETRANGE:
      // The ends arrive as unsigned 16-bit halves; negative or larger ones need TBM_SETRANGEMIN
      // and TBM_SETRANGEMAX.
      SetRange(h, *d, LOWORD(static_cast<DWORD>(l)), HIWORD(static_cast<DWORD>(l)));
      return 0;
    case TBM_SETRANGEMIN:
      SetRange(h, *d, static_cast<LONG>(l), d->max);
      return 0;
    case TBM_SETRANGEMAX:
      SetRange(h, *d, d->min, static_cast<LONG>(l));
      return 0;
    case TBM_SETTICFREQ:
      d->tic_freq = static_cast<LONG>(w);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case TBM_SETPAGESIZE: {
      LONG old = d->page;
      d->page = static_cast<LONG>(l);
      d->page_set = true;
      return old;
    }
    case TBM_GETPAGESIZE:
      return d->page;
    case TBM_SETLINESIZE: {
      LONG old = d->line;
      d->line = static_cast<LONG>(l);
      return old;
    }
    case TBM_GETLINESIZE:
      return d->line;
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      int x = GET_X_LPARAM(l);
      int tx = PosX(h, *d);
      if (x >= tx - kThumbHalf && x <= tx + kThumbHalf) {
        d->dragging = true;
        // Remembered so that the thumb does not jump its centre to the mouse on the first move.
        d->drag_offset = x - tx;
        // Keeps the moves and the button release coming when the mouse leaves the control.
        SetCapture(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      // Beside the thumb: a page towards the click.
      bool up = x < tx;
      // The position changes before the parent is told, so that a TBM_GETPOS from its handler
      // reads the new value.
      SetPos(h, *d, d->pos + (up ? -d->page : d->page));
      Notify(h, up ? TB_PAGEUP : TB_PAGEDOWN, 0);
      Notify(h, TB_ENDTRACK, 0);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d->dragging) {
        LONG pos = PosFromX(h, *d, GET_X_LPARAM(l) - d->drag_offset);
        if (pos != d->pos) {
          SetPos(h, *d, pos);
          Notify(h, TB_THUMBTRACK, d->pos);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (d->dragging) {
        // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED would otherwise find the drag
        // still on and announce its end twice.
        d->dragging = false;
        ReleaseCapture();
        InvalidateRect(h, nullptr, FALSE);
        Notify(h, TB_THUMBPOSITION, d->pos);
        Notify(h, TB_ENDTRACK, 0);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the capture: the drag ends where it stands, with the same
      // notifications as a button release.
      if (d->dragging && reinterpret_cast<HWND>(l) != h) {
        d->dragging = false;
        InvalidateRect(h, nullptr, FALSE);
        Notify(h, TB_THUMBPOSITION, d->pos);
        Notify(h, TB_ENDTRACK, 0);
      }
      return 0;
    case WM_KEYDOWN: {
      WORD code;
      LONG pos = d->pos;
      switch (w) {
        case VK_LEFT: case VK_UP: code = TB_LINEUP; pos -= d->line; break;
        case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; pos += d->line; break;
        case VK_PRIOR: code = TB_PAGEUP; pos -= d->page; break;
        case VK_NEXT: code = TB_PAGEDOWN; pos += d->page; break;
        case VK_HOME: code = TB_TOP; pos = d->min; break;
        case VK_END: code = TB_BOTTOM; pos = d->max; break;
        default: return 0;
      }
      // Steps past an end are clamped here; the parent is notified even when the position stays
      // the same.
      SetPos(h, *d, pos);
      Notify(h, code, 0);
      return 0;
    }
    case WM_KEYUP:
      switch (w) {
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_HOME:
        case VK_END:
          // A held key repeats WM_KEYDOWN, so the change counts as finished only on release.
          Notify(h, TB_ENDTRACK, 0);
          return 0;
        default:
          return 0;
      }
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintTrackbar(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// --- Progress bars --------------------------------------------------------------------------------

namespace {

struct ProgressData : ControlData {
  int32_t low = 0, high = 100, pos = 0, step = 10;
};

// Takes 64 bits so that callers can pass a sum beyond the 32-bit range and have it clamped rather
// than wrapped.
void SetProgress(HWND h, ProgressData& d, int64_t pos) {
  int32_t p = static_cast<int32_t>(std::clamp<int64_t>(pos, d.low, std::max(d.low, d.high)));
  if (p != d.pos) {
    d.pos = p;
    InvalidateRect(h, nullptr, FALSE);
  }
}

void PaintProgress(HWND h, HDC dc, const ProgressData& d) {
  RECT r;
  GetClientRect(h, &r);
  draw::Fill(dc, r, draw::kWindow);
  draw::Edge(dc, r, false);
  if (d.high > d.low) {
    int64_t inner = r.right - r.left - 4;
    // The fill leaves 2 pixels on each side for the edge. A bar 104 wide at 50 of 0..200 fills 100
    // * 50 / 200 = 25 pixels.
    int fill = static_cast<int>(inner * (static_cast<int64_t>(d.pos) - d.low) / (static_cast<int64_t>(d.high) - d.low));
    draw::Fill(dc, RECT{r.left + 2, r.top + 2, r.left + 2 + fill, r.bottom - 2}, 0x2DB83D);
  }
}

// The range packed as PBM_SETRANGE takes it; ends set by PBM_SETRANGE32 keep only their low 16
// bits.
LRESULT OldRange(const ProgressData& d) { return MAKELONG(static_cast<WORD>(d.low), static_cast<WORD>(d.high)); }

}  // namespace

LRESULT ProgressProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto d = StateOf<ProgressData>(h, m);
  if (m == WM_NCCREATE) return TRUE;
  if (!d) return DefWindowProcA(h, m, w, l);
  switch (m) {
    case PBM_SETRANGE: {
      LRESULT old = OldRange(*d);
      d->low = LOWORD(static_cast<DWORD>(l));
      d->high = HIWORD(static_cast<DWORD>(l));
      SetProgress(h, *d, d->pos);
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = OldRange(*d);
      d->low = static_cast<int32_t>(w);
      d->high = static_cast<int32_t>(l);
      SetProgress(h, *d, d->pos);
      InvalidateRect(h, nullptr, FALSE);
      return old;
    }
    case PBM_GETRANGE:
      return w ? d->low : d->high;
    case PBM_SETPOS: {
      int32_t old = d->pos;
      SetProgress(h, *d, static_cast<int32_t>(w));
      return old;
    }
    case PBM_DELTAPOS: {
      int32_t old = d->pos;
      // The cast restores the sign, so a negative delta moves the bar back.
      SetProgress(h, *d, static_cast<int64_t>(d->pos) + static_cast<int32_t>(w));
      return old;
    }
    case PBM_SETSTEP: {
      int32_t old = d->step;
      d->step = static_cast<int32_t>(w);
      return old;
    }
    case PBM_STEPIT: {
      int32_t old = d->pos;
      int64_t next = static_cast<int64_t>(d->pos) + d->step;
      // Stepping past the end starts again from the beginning, as Windows does.
      if (next > d->high) next = d->low + (next - d->high);
      // With 0..100 and a step of 10, 95 goes to 105 and wraps to 5. Exactly 100 is not past the
      // end, so the full bar shows before the next step gives 10. A negative step does not wrap
      // but stops at low.
      SetProgress(h, *d, next);
      return old;
    }
    case PBM_GETPOS:
      return d->pos;
    case WM_PAINT:
      Paint(h, [&](HDC dc) { PaintProgress(h, dc, *d); });
      return 0;
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

}  // namespace win::user::detail
