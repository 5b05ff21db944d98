// IDDSurface: the engine's one picture object, a reference-counted DirectDraw surface with its
// name, size, text settings, an optional edge map for smoothed blits and a restore callback.
// Every live object is linked into one global list (newest first), which the display layer walks
// to restore lost surfaces and to find a surface by the name it was loaded from.
#pragma once

#include <cstdint>

#include "engine/graphics/pixel_view.h"
#include "platform/ddraw/ddraw.h"
#include "platform/gdi/gdi.h"
#include "platform/win/types.h"

class IDDSurface;

// Refills a surface after its memory was lost; the argument is the value given with it.
using RestoreCallback = int (*)(IDDSurface* surface, uintptr_t argument);

class IDDSurface {
 public:
  IDDSurface();
  ~IDDSurface();
  IDDSurface(const IDDSurface&) = delete;
  IDDSurface& operator=(const IDDSurface&) = delete;

  // --- Lifetime and access ---------------------------------------------------------------------
  int AddRef();
  // Drops one reference; the last one (or any, while no DirectDraw surface is held) frees the
  // object. Returns 0.
  int Release();
  win::IDirectDrawSurface7* GetInterface() const { return surface_; }
  const char* GetName() const { return name_; }
  win::HRESULT IsLost();
  win::HRESULT GetDC(win::HDC* dc);
  win::HRESULT ReleaseDC(win::HDC dc);
  win::HRESULT GetSurfaceDesc(win::DDSURFACEDESC2* desc);
  win::HRESULT Lock(win::RECT* rect, win::DDSURFACEDESC2* desc, win::DWORD flags, win::HANDLE event);
  win::HRESULT Unlock(win::RECT* rect);
  void SetRestoreCallback(RestoreCallback callback, uintptr_t argument);
  win::COLORREF SetTextColor(win::COLORREF colour);
  int SetTextMode(int mode);
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetRefCount() const { return refs_; }
  IDDSurface* GetNext() const { return next_; }

  // --- Creation --------------------------------------------------------------------------------
  win::HRESULT CreateSurface(win::DDSURFACEDESC2* desc);
  win::HRESULT Create(int width, int height, win::DWORD caps);
  win::HRESULT LoadBitmap(const char* name, win::DWORD caps);
  // Makes this object a second view of the original's DirectDraw surface (the memory is shared).
  win::HRESULT DuplicateSurface(IDDSurface* original);
  // The back buffer of a flip chain: the object takes over a surface made by DirectDraw.
  void AttachInterface(win::IDirectDrawSurface7* surface, int width, int height);
  // Forgets the DirectDraw surface without releasing it (the flip chain owns it).
  void DetachInterface() { surface_ = nullptr; }
  // Releases the DirectDraw surface, clearing the field when its own count reaches 0.
  void ReleaseInterface();

  // --- Colour ----------------------------------------------------------------------------------
  win::HRESULT ColorMatch(win::DWORD* pixel, win::DWORD colour);
  win::HRESULT ColorMatchRGB(win::DWORD* pixel, win::DWORD colour);
  win::HRESULT SetColorKey(win::DWORD colour);
  win::HRESULT SetColorKeyRGB(win::DWORD colour);
  win::HRESULT GetColorKey(win::DWORD* pixel);

  // --- Blits and fills (this surface is the destination) ---------------------------------------
  win::HRESULT Blt(win::RECT* dest_rect, IDDSurface* source, win::RECT* source_rect, win::DWORD flags,
                   win::DDBLTFX* fx);
  win::HRESULT BltFast(int x, int y, IDDSurface* source, win::RECT* source_rect, win::DWORD fast_flags);
  win::HRESULT BltSurface(win::RECT* dest_rect, win::IDirectDrawSurface7* source, win::RECT* source_rect,
                          win::DWORD flags, win::DDBLTFX* fx);
  int ClipBlit(int* x, int* y, win::RECT* source_rect, win::DWORD mirror);
  win::HRESULT Fill(win::RECT* rect, win::DWORD colour);
  win::HRESULT Restore();
  win::HRESULT CaptureSurface();

  // --- Processor-drawn blends ------------------------------------------------------------------
  win::HRESULT BltAlpha(int x, int y, IDDSurface* source, win::RECT* source_rect, win::DDBLTFX* fx);
  win::HRESULT BltAdd(int x, int y, IDDSurface* source, win::RECT* source_rect, win::DDBLTFX* fx);
  win::HRESULT BltSub(int x, int y, IDDSurface* source, win::RECT* source_rect, win::DDBLTFX* fx);
  // A processor copy of the source rectangle to (x, y), clipped as the blends are; E_NOTIMPL
  // when the two depths differ.
  win::HRESULT Transfer(int x, int y, IDDSurface* source, win::RECT* source_rect);
  win::HRESULT FillAdd(win::RECT* rect, win::DWORD colour);
  win::HRESULT FillSub(win::RECT* rect, win::DWORD colour);

  // --- Edge maps -------------------------------------------------------------------------------
  win::HRESULT CreateAntiMap();
  win::HRESULT LoadAntiMap(const char* path);
  const win::BYTE* GetAntiMap() const { return anti_map_; }
  win::DWORD GetAntiMapSize() const { return anti_map_size_; }
  void FreeAntiMap();
  win::HRESULT BltAnti(int x, int y, IDDSurface* source, win::RECT* source_rect);

  // --- Text ------------------------------------------------------------------------------------
  win::HRESULT SetFont(const win::LOGFONTA* font_template, int height);
  win::HRESULT ReleaseFont();
  win::BOOL GetTextExtent(const char* text, win::SIZE* size);
  win::HDC GetTextDC() const { return text_dc_; }
  win::HFONT GetTextFont() const { return text_font_; }
  win::COLORREF GetTextColorValue() const { return text_colour_; }
  win::COLORREF GetBackColorValue() const { return back_colour_; }
  int GetTextModeValue() const { return back_mode_; }

 private:
  enum class BlendKind { Alpha, Add, Sub };
  struct BlitArea {
    win::RECT src{}, dst{};
    win::DWORD src_bits = 0, dst_bits = 0;
  };
  win::HRESULT ClipBlitArea(int x, int y, IDDSurface* source, win::RECT* source_rect, win::DWORD mirror,
                            BlitArea& area);
  win::HRESULT LockBlitArea(const char* operation, IDDSurface* source, BlitArea& area, win::DDSURFACEDESC2& src_lock,
                            win::DDSURFACEDESC2& dst_lock);
  win::HRESULT BlendBlit(BlendKind kind, const char* operation, int x, int y, IDDSurface* source,
                         win::RECT* source_rect, win::DDBLTFX* fx);
  win::HRESULT BlendFill(bool add, const char* operation, win::RECT* rect, win::DWORD colour);
  win::HRESULT LockRetried(win::RECT* rect, win::DDSURFACEDESC2* desc, win::DWORD flags);

  int refs_ = 0;
  char name_[260] = {};
  IDDSurface* next_ = nullptr;
  IDDSurface* previous_ = nullptr;
  win::HDC text_dc_ = nullptr;
  win::HFONT text_font_ = nullptr;
  win::COLORREF text_colour_ = 0xFFFFFF;
  win::COLORREF back_colour_ = 0;
  int back_mode_ = 1;
  win::BYTE* anti_map_ = nullptr;  // a fixed local-heap block
  win::DWORD anti_map_size_ = 0;
  RestoreCallback restore_callback_ = nullptr;
  uintptr_t restore_argument_ = 0;
  win::IDirectDrawSurface7* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Formats the text (wvsprintfA, 1024 bytes) and draws it at (x, y) in the surface's font over
// the pixels that are there. 1 drawn (or nothing to draw), 0 failed. Text from data goes through
// a "%s" format; the compiler checks the format against its arguments.
int DrawText(IDDSurface* surface, int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The head of the global list (the newest object).
IDDSurface* DD_GetSurfaceList();
// The first object from start (itself included; the head when null) whose name equals name
// without regard to case.
IDDSurface* DD_FindSurface(IDDSurface* start, const char* name);
win::HRESULT DD_CreateSurface(int width, int height, win::DWORD caps, IDDSurface** out);
win::HRESULT DD_LoadBitmap(const char* name, win::DWORD caps, IDDSurface** out);
// A new object over the original's memory; null stored on failure.
win::HRESULT DD_DuplicateSurface(IDDSurface* original, IDDSurface** out);
int BitmapRestoreCallback(IDDSurface* surface, uintptr_t argument);
// "#%d" in a static buffer.
const char* ResourceName(int id);

// A zeroed description with its size set, for GetSurfaceDesc and Lock.
win::DDSURFACEDESC2 EmptySurfaceDesc();
// The pixel format of a description, and the memory a Lock of width × height gave.
PixelLayout SurfaceFormat(const win::DDSURFACEDESC2& desc);
PixelView LockedPixels(const win::DDSURFACEDESC2& locked, int width, int height);
