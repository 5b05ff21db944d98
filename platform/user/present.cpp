// How pictures reach the screen: each top-level window keeps a picture of its client area, and
// blocks presented at screen positions are copied into the windows they fall on.
#include "platform/user/present.h"

#include <algorithm>
#include <vector>

#include "platform/user/internal.h"

namespace win::user {

using namespace detail;

bool PresentOnScreen(HWND window, const platform::PixelBuffer& pixels, int sx, int sy, int w, int h, int screen_x,
                     int screen_y) {
  if (!pixels.Valid() || w <= 0 || h <= 0) return false;
  std::lock_guard<std::mutex> l(S().lock);
  State& s = S();
  std::vector<Window*> targets;
  if (window != nullptr) {
    Window* top = Root(Find(window));
    if (!top) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    targets.push_back(top);
  } else {
    for (HWND t : s.toplevels)
      if (Window* top = Find(t)) targets.push_back(top);
  }
  bool landed = false;
  for (Window* top : targets) {
    if ((top->style & WS_VISIBLE) == 0 || top->minimized || top->backend == 0) continue;
    POINT origin = ClientOrigin(*top);
    SIZE size = ClientSize(*top);
    if (size.cx <= 0 || size.cy <= 0) continue;
    // The part of the block that falls into the client area.
    int left = std::max<int>(screen_x, origin.x);
    int top_y = std::max<int>(screen_y, origin.y);
    int right = std::min<int>(screen_x + w, origin.x + size.cx);
    int bottom = std::min<int>(screen_y + h, origin.y + size.cy);
    if (left >= right || top_y >= bottom) continue;
    // The frame holds the menu bar's rows above the client area.
    const int bar = BarRows(*top);
    if (top->frame.width() != size.cx || top->frame.height() != size.cy + bar)
      top->frame = platform::PixelImage(size.cx, size.cy + bar, platform::PixelFormat::Xrgb8888());
    platform::CopyPixels(pixels, sx + (left - screen_x), sy + (top_y - screen_y), right - left, bottom - top_y,
                         top->frame.view(), left - origin.x, top_y - origin.y + bar);
    ShowPicture(*top);
    landed = true;
  }
  return landed;
}

platform::ScreenInfo ScreenMode() {
  {
    std::lock_guard<std::mutex> l(S().lock);
    if (Find(S().screen_owner)) return S().screen_mode;
  }
  return Backend().Screen();
}

void SetScreenMode(HWND window, int width, int height, int bits_per_pixel) {
  HWND previous = nullptr;
  RECT restore{};
  RECT place{};
  HWND owner = nullptr;
  {
    std::lock_guard<std::mutex> l(S().lock);
    State& s = S();
    Window* old = Find(s.screen_owner);
    Window* top = window ? Root(Find(window)) : nullptr;
    if (window && !top) {
      Log("SetScreenMode: no such window");
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return;
    }
    if (old && old != top) {
      // The desktop comes back to the window that had the screen.
      old->fullscreen = false;
      if (old->backend != 0) Backend().SetFullscreen(old->backend, false);
      previous = old->handle;
      restore = old->windowed_rect;
    }
    s.screen_owner = nullptr;
    if (top) {
      if (!top->fullscreen) top->windowed_rect = top->rect;
      top->fullscreen = true;
      s.screen_owner = top->handle;
      s.screen_mode = platform::ScreenInfo{width, height, bits_per_pixel};
      if (top->backend != 0) Backend().SetFullscreen(top->backend, true);
      // The client area covers the screen from its corner.
      RECT in = Insets(*top);
      place = RECT{-in.left, -in.top, width + in.right, height + in.bottom};
      owner = top->handle;
    }
  }
  if (previous)
    SetWindowPos(previous, nullptr, restore.left, restore.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (owner)
    SetWindowPos(owner, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace win::user
