// The display: the DirectDraw object, the primary surface, the back buffer every frame is drawn
// into, and the display mode (in a window or full screen). One process-wide context.
#pragma once

#include "engine/graphics/surface.h"
#include "platform/ddraw/ddraw.h"
#include "platform/win/types.h"

struct DisplayMode {
  int width;
  int height;
  int bits;
  int refresh;
};

struct DDContext {
  win::HWND window;
  win::IDirectDraw7* ddraw;
  win::IDirectDrawSurface7* primary;
  IDDSurface* back_buffer;
  DisplayMode desktop;
  DisplayMode last_fullscreen;
  int width;   // the current back buffer's size
  int height;
  int window_width;  // the client size to come back to in a window
  int window_height;
  int fullscreen;
};

// driver: 0 the default display driver, 2 software emulation only, else the address of a
// 16-byte device identifier to look for among the display drivers.
DDContext* DD_Init(win::HWND window, uintptr_t driver);
win::HRESULT DD_ChangeDisplayMode(int fullscreen, int width, int height, int bits, int refresh);
win::HRESULT DD_Flip(int force_blit);
win::HRESULT DD_SetClipper(win::HWND window);
IDDSurface* DD_GetBackBuffer();
int DD_IsFullScreen();
win::HRESULT DD_FlipToGDISurface();
win::HRESULT DD_RestoreAll();
win::HRESULT DD_GetAvailableVidMem(win::DWORD caps, win::DWORD* total, win::DWORD* free);
win::HRESULT DD_Release();
// The display's record, or null before DD_Init.
DDContext* DD_GetContext();

int GuidEquals(const win::GUID* a, const win::GUID* b);
int GuidDiffers(const win::GUID* a, const win::GUID* b);

struct DisplayDriver {
  win::GUID guid;
  int has_guid;
  win::DDCAPS hardware;
  win::DDCAPS emulation;
  char description[260];
};
// Records up to 5 display drivers and logs each; hands out the table.
int DD_EnumerateDrivers(DisplayDriver** table);

// The log tag of the surface and display layer.
extern const char* const kDDLib;
