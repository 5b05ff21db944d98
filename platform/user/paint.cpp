// Painting: invalid windows get WM_PAINT when their thread's queue has nothing else before the
// timers; BeginPaint and GetDC hand out device contexts on the window's canvas. The windows the
// platform draws (dialogs, message boxes) are composed: the top-level window shows its canvas
// with the canvases of its visible children over it, once the tree has painted.
#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_dc.h"
#include "platform/user/internal.h"

namespace win {

namespace user::detail {

namespace {

// The canvas at the window's client size, made or resized (cleared) as needed.
void FitCanvas(Window& w) {
  SIZE s = ClientSize(w);
  int width = std::max<int>(s.cx, 1), height = std::max<int>(s.cy, 1);
  if (w.canvas.width() != width || w.canvas.height() != height)
    w.canvas = platform::PixelImage(width, height, platform::PixelFormat::Xrgb8888());
}

HDC WindowDC(HWND h) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  FitCanvas(*w);
  return gdi::CreatePixelDC(w->canvas.view());
}

int ReleaseWindowDC(HWND h, HDC dc) {
  gdi::ReleasePixelDC(dc);
  std::lock_guard<std::mutex> l(S().lock);
  if (Window* w = Find(h)) ComposeDue(*w);
  return 1;
}

// Copies a window's canvas into the top-level picture at its client origin, clipped to `clip`
// (picture coordinates), then its visible children over it.
void ComposeInto(Window& w, platform::PixelImage& picture, POINT picture_origin, RECT clip) {
  POINT o = ClientOrigin(w);
  SIZE s = ClientSize(w);
  RECT area{o.x - picture_origin.x, o.y - picture_origin.y, o.x - picture_origin.x + s.cx,
            o.y - picture_origin.y + s.cy};
  RECT c{std::max(area.left, clip.left), std::max(area.top, clip.top), std::min(area.right, clip.right),
         std::min(area.bottom, clip.bottom)};
  if (c.left >= c.right || c.top >= c.bottom) return;
  if (w.canvas.width() > 0)
    platform::CopyPixels(w.canvas.view(), c.left - area.left, c.top - area.top, c.right - c.left, c.bottom - c.top,
                         picture.view(), c.left, c.top);
  for (HWND ch : w.children) {
    Window* child = Find(ch);
    if (child && (child->style & WS_VISIBLE) != 0) ComposeInto(*child, picture, picture_origin, c);
  }
}

bool TreeInvalid(const Window& w) {
  if (w.invalid) return true;
  for (HWND ch : w.children) {
    Window* child = Find(ch);
    if (child && (child->style & WS_VISIBLE) != 0 && TreeInvalid(*child)) return true;
  }
  return false;
}

Window* FirstInvalid(Window& w, HWND filter) {
  if ((w.style & WS_VISIBLE) == 0) return nullptr;
  if (w.invalid && (filter == nullptr || filter == w.handle)) return &w;
  for (HWND ch : w.children)
    if (Window* child = Find(ch))
      if (Window* hit = FirstInvalid(*child, filter)) return hit;
  return nullptr;
}

}  // namespace

void Invalidate(Window& w, bool children) {
  w.invalid = true;
  if (children)
    for (HWND ch : w.children)
      if (Window* child = Find(ch)) Invalidate(*child, true);
  ComposeDue(w);
}

void ComposeDue(Window& w) {
  if (Window* top = Root(&w)) top->compose_due = true;
}

bool TakePaint(Queue& q, MSG* out, HWND filter, UINT lo, UINT hi) {
  if (!(lo == 0 && hi == 0) && !(WM_PAINT >= lo && WM_PAINT <= hi)) return false;
  for (HWND t : S().toplevels) {
    Window* top = Find(t);
    if (!top || top->queue.get() != &q || top->destroying) continue;
    if (Window* w = FirstInvalid(*top, filter)) {
      *out = MSG{w->handle, WM_PAINT, 0, 0, 0, {}};
      return true;
    }
  }
  return false;
}

void ComposeWaiting(Queue& q) {
  for (HWND t : S().toplevels) {
    Window* top = Find(t);
    if (!top || top->queue.get() != &q || !top->compose_due || !top->composed) continue;
    if ((top->style & WS_VISIBLE) == 0 || top->backend == 0 || TreeInvalid(*top)) continue;
    top->compose_due = false;
    SIZE s = ClientSize(*top);
    const int bar = BarRows(*top);
    const int width = std::max<int>(s.cx, 1), height = std::max<int>(s.cy, 1) + bar;
    if (top->frame.width() != width || top->frame.height() != height)
      top->frame = platform::PixelImage(width, height, platform::PixelFormat::Xrgb8888());
    POINT o = ClientOrigin(*top);
    ComposeInto(*top, top->frame, POINT{o.x, o.y - bar}, RECT{0, bar, width, height});
    ShowPicture(*top);
  }
}

// Installed again on each use, so that the window layer's DCs come back after anything that
// took the hook away (the device layer keeps only one provider).
void RegisterPaintProvider() { gdi::SetWindowDCProvider(WindowDC, ReleaseWindowDC); }

}  // namespace user::detail

using namespace user::detail;

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  RegisterPaintProvider();
  if (ps == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *ps = PAINTSTRUCT{};
  HDC dc;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    FitCanvas(*w);
    // A second BeginPaint without EndPaint gives the window's DC back anew.
    if (w->paint_dc) gdi::ReleasePixelDC(w->paint_dc);
    dc = gdi::CreatePixelDC(w->canvas.view());
    w->paint_dc = dc;
    w->invalid = false;
    SIZE s = ClientSize(*w);
    ps->rcPaint = RECT{0, 0, s.cx, s.cy};
  }
  ps->hdc = dc;
  ps->fErase = FALSE;
  return dc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w) {
    // The window went while painting; its DC still has to go.
    if (ps && ps->hdc) gdi::ReleasePixelDC(ps->hdc);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->paint_dc) gdi::ReleasePixelDC(w->paint_dc);
  w->paint_dc = nullptr;
  ComposeDue(*w);
  return TRUE;
}

BOOL InvalidateRect(HWND h, const RECT*, BOOL) {
  std::lock_guard<std::mutex> l(S().lock);
  if (h == nullptr) {
    // Every window of the thread.
    Queue* me = &ThisQueue();
    for (HWND t : S().toplevels)
      if (Window* w = Find(t); w && w->queue.get() == me) Invalidate(*w, true);
    return TRUE;
  }
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Children draw over their parent's canvas when composed, so they paint again too.
  Invalidate(*w, true);
  Notify(*w->queue);
  return TRUE;
}

BOOL ValidateRect(HWND h, const RECT*) {
  std::lock_guard<std::mutex> l(S().lock);
  Window* w = Find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->invalid = false;
  return TRUE;
}

BOOL UpdateWindow(HWND h) {
  bool paint;
  {
    std::lock_guard<std::mutex> l(S().lock);
    Window* w = Find(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    paint = w->invalid && IsVisibleChain(*w);
  }
  if (paint) {
    CallProc(h, WM_PAINT, 0, 0);
    ValidateRect(h, nullptr);
  }
  return TRUE;
}

}  // namespace win
