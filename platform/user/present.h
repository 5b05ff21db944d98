// How pictures reach the screen. Not a Windows interface: DirectDraw's primary surface uses it.
// The screen is the desktop of the backend: each top-level window's client area shows what was
// last presented into it.
#pragma once

#include "platform/backend/backend.h"
#include "platform/pixels/pixels.h"
#include "platform/win/types.h"

namespace win::user {

// Shows the w × h block at (sx, sy) of pixels at the screen point (screen_x, screen_y): the part
// that falls into the client area of `window` (a top-level window, or the top-level window of a
// child) is copied into that window's picture, which goes to the backend. With a null window
// every visible top-level window under the point takes its part. Returns false when nothing of
// the block lands in a window.
bool PresentOnScreen(HWND window, const platform::PixelBuffer& pixels, int sx, int sy, int w, int h, int screen_x,
                     int screen_y);

// The screen's size and colour depth (the desktop's, or the display mode set for full screen).
platform::ScreenInfo ScreenMode();
// Full screen: the display mode's size and depth while `window` owns the screen; a null window
// gives the desktop back.
void SetScreenMode(HWND window, int width, int height, int bits_per_pixel);

}  // namespace win::user
