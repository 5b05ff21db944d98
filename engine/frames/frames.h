// Framed windows: panels drawn over the picture from the 20×24 tiles of one shared frame image,
// over a darkened copy of what lay behind them, kept in a registry of ten slots and drawn once
// a frame in slot order. Also the game's font template and its one shadowed text routine.
#pragma once

#include <cstdint>

#include "engine/graphics/surface.h"
#include "platform/gdi/gdi.h"
#include "platform/win/types.h"

class IFrame;

// Called after the frame is drawn (or would have been): (frame, target, elapsed ms, user value).
using FrameDrawCallback = int (*)(IFrame* frame, IDDSurface* target, win::DWORD elapsed, uintptr_t user);

constexpr int kFrameSlots = 10;
constexpr int kFrameTileWidth = 20;
constexpr int kFrameTileHeight = 24;
constexpr win::DWORD kFrameVisible = 0x1;
constexpr win::DWORD kFrameHidden = 0x2;  // a visible frame with this bit is not drawn
constexpr win::DWORD kFrameDefaultTint = 0xC08080;

// No virtual operations: menus and the battle screen's panels embed it as their first member
// and read its fields.
class IFrame {
 public:
  IFrame();
  ~IFrame();
  IFrame(const IFrame&) = delete;
  IFrame& operator=(const IFrame&) = delete;

  // 1, or 0 when all ten slots are taken (the frame then is never drawn).
  int Register(int x, int y, int width, int rows);
  // Also drops the background snapshot, so that the next draw takes a fresh one.
  void SetVisible(bool visible);
  int IsVisible() const { return (flags & kFrameVisible) != 0; }
  // 0xFFFFFF: no background at all.
  void SetTint(win::DWORD colour) { tint_complement = colour ^ 0xFFFFFF; }
  void SetDrawCallback(FrameDrawCallback callback, uintptr_t user_value);
  // 0, or the failure of loading the frame image.
  win::HRESULT Draw(IDDSurface* target);
  // Draws when visible and not hidden, then runs the callback either way. Touches nothing of
  // the frame after the callback, which may destroy it.
  win::HRESULT Render(IDDSurface* target, win::DWORD elapsed);

  IFrame** slot = nullptr;
  FrameDrawCallback draw_callback = nullptr;
  uintptr_t user = 0;
  IDDSurface* snapshot = nullptr;
  win::DWORD flags = 0;
  int x = 0;
  int y = 0;
  int width = 0;  // inner width in tiles
  int rows = 0;   // inner height in rows
  win::DWORD tint_complement = 0;  // 0: no background
};

// Every registered frame in slot order on the back buffer; then backgrounds are drawn again.
void DrawAllFrames(win::DWORD elapsed);
// The next DrawAllFrames neither takes nor draws background snapshots.
void SkipFrameBackgrounds();
// The shared frame image, or null while no frame has drawn.
IDDSurface* GetFrameImage();

// The game's font template; every use sets the height.
extern const win::LOGFONTA GameFont;

// Formats a line (wvsprintfA, 1024 bytes) and draws it at (x, y) over a drop shadow in 0x101010
// at (x + 2, y + 2). Text from data goes through "%s". Returns the result of releasing the font.
win::HRESULT DrawTextShadow(int x, int y, IDDSurface* target, const win::LOGFONTA* font, int height,
                            win::COLORREF colour, const char* format, ...) __attribute__((format(printf, 7, 8)));
