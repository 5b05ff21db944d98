// The objects behind the DirectDraw interfaces. Internal to platform/ddraw.
//
// Lifetimes: every object counts its references. Releasing the DirectDraw object frees the pixel
// memory of every surface it made and leaves the surface objects behind as husks that answer
// DDERR_INVALIDOBJECT, so a holder that releases its surface afterwards does no harm; a husk goes
// when its own count reaches 0. The implicit back buffer of a flip chain lives as long as its
// front; its own count only tracks the references handed out by GetAttachedSurface.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface_access.h"
#include "platform/pixels/pixels.h"

namespace win::ddraw {

class Surface;
class Clipper;
class Palette;

struct DisplayMode {
  int width = 0;
  int height = 0;
  int bits = 0;
  bool operator==(const DisplayMode&) const = default;
};

// The desktop's mode (the backend's screen) and the mode the screen shows now.
DisplayMode DesktopMode();
DisplayMode CurrentMode();

// Formats of the display and conversions between DDPIXELFORMAT and pixel memory.
platform::PixelFormat FormatForDepth(int bits);
DDPIXELFORMAT DescribeFormat(const platform::PixelFormat& format);
// A DDPIXELFORMAT the layer can hold: its memory format; false for anything else.
bool MemoryFormat(const DDPIXELFORMAT& pf, platform::PixelFormat& format);

// What the layer does not implement: reported (platform::NotImplemented), answering E_NOTIMPL
// or DDERR_UNSUPPORTED.
HRESULT NotImplemented(const std::string& what);
HRESULT Unsupported(const std::string& what);
// "0x..." of flags, for the reports.
std::string Hex(DWORD value);

class DirectDraw final : public IDirectDraw7 {
 public:
  explicit DirectDraw(bool emulation_only);
  ~DirectDraw();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Compact() override;
  HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) override;
  HRESULT CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette, IUnknown* outer) override;
  HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) override;
  HRESULT DuplicateSurface(LPDIRECTDRAWSURFACE7 original, LPDIRECTDRAWSURFACE7* duplicate) override;
  HRESULT EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 filter, LPVOID context,
                           LPDDENUMMODESCALLBACK2 callback) override;
  HRESULT EnumSurfaces(DWORD flags, LPDDSURFACEDESC2 desc, LPVOID context,
                       LPDDENUMSURFACESCALLBACK7 callback) override;
  HRESULT FlipToGDISurface() override;
  HRESULT GetCaps(LPDDCAPS driver_caps, LPDDCAPS emulation_caps) override;
  HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) override;
  HRESULT GetFourCCCodes(LPDWORD count, LPDWORD codes) override;
  HRESULT GetGDISurface(LPDIRECTDRAWSURFACE7* surface) override;
  HRESULT GetMonitorFrequency(LPDWORD frequency) override;
  HRESULT GetScanLine(LPDWORD line) override;
  HRESULT GetVerticalBlankStatus(LPBOOL in_blank) override;
  HRESULT Initialize(GUID* guid) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits_per_pixel, DWORD refresh_rate, DWORD flags) override;
  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override;
  HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override;
  HRESULT GetSurfaceFromDC(HDC dc, LPDIRECTDRAWSURFACE7* surface) override;
  HRESULT RestoreAllSurfaces() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) override;
  HRESULT StartModeTest(SIZE* modes, DWORD count, DWORD flags) override;
  HRESULT EvaluateMode(DWORD flags, DWORD* seconds_until_timeout) override;

  bool emulation_only() const { return emulation_only_; }
  bool exclusive() const { return (level_ & DDSCL_EXCLUSIVE) != 0; }
  HWND window() const { return window_; }
  // Surfaces made by this object (flip chains' back buffers included).
  void Adopt(Surface* surface) { surfaces_.push_back(surface); }
  void Forget(Surface* surface);
  void ForgetPrimary(Surface* surface) {
    if (primary_ == surface) primary_ = nullptr;
  }

 private:
  HRESULT CreatePrimary(const DDSURFACEDESC2& desc, Surface*& out);
  HRESULT CreateOffscreen(const DDSURFACEDESC2& desc, Surface*& out);
  void ChangeScreen(HWND window, const DisplayMode& mode);

  ULONG refs_ = 1;
  bool emulation_only_;
  DWORD level_ = 0;
  HWND window_ = nullptr;
  bool mode_set_ = false;  // this object changed the display mode
  Surface* primary_ = nullptr;
  std::vector<Surface*> surfaces_;
};

class Surface final : public IDirectDrawSurface7 {
 public:
  // caps are the final capability bits; the memory is format-sized and zeroed.
  Surface(DirectDraw* owner, const DDSCAPS2& caps, int width, int height, const DDPIXELFORMAT& pf,
          const platform::PixelFormat& format);
  // A duplicate: a second object over the original's memory, with its caps, format and keys.
  Surface(DirectDraw* owner, const Surface& original);
  ~Surface();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 surface) override;
  HRESULT AddOverlayDirtyRect(LPRECT rect) override;
  HRESULT Blt(LPRECT dest_rect, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags, LPDDBLTFX fx) override;
  HRESULT BltBatch(LPDDBLTBATCH batch, DWORD count, DWORD flags) override;
  HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT source_rect, DWORD flags) override;
  HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 surface) override;
  HRESULT EnumAttachedSurfaces(LPVOID context, LPDDENUMSURFACESCALLBACK7 callback) override;
  HRESULT EnumOverlayZOrders(DWORD flags, LPVOID context, LPDDENUMSURFACESCALLBACK7 callback) override;
  HRESULT Flip(LPDIRECTDRAWSURFACE7 target_override, DWORD flags) override;
  HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) override;
  HRESULT GetBltStatus(DWORD flags) override;
  HRESULT GetCaps(LPDDSCAPS2 caps) override;
  HRESULT GetClipper(LPDIRECTDRAWCLIPPER* clipper) override;
  HRESULT GetColorKey(DWORD flags, LPDDCOLORKEY key) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT GetFlipStatus(DWORD flags) override;
  HRESULT GetOverlayPosition(LPLONG x, LPLONG y) override;
  HRESULT GetPalette(LPDIRECTDRAWPALETTE* palette) override;
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override;
  HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
  HRESULT Initialize(LPDIRECTDRAW ddraw, LPDDSURFACEDESC2 desc) override;
  HRESULT IsLost() override;
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT Restore() override;
  HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) override;
  HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) override;
  HRESULT SetOverlayPosition(LONG x, LONG y) override;
  HRESULT SetPalette(LPDIRECTDRAWPALETTE palette) override;
  HRESULT Unlock(LPRECT rect) override;
  HRESULT UpdateOverlay(LPRECT source_rect, LPDIRECTDRAWSURFACE7 dest, LPRECT dest_rect, DWORD flags,
                        LPDDOVERLAYFX fx) override;
  HRESULT UpdateOverlayDisplay(DWORD flags) override;
  HRESULT UpdateOverlayZOrder(DWORD flags, LPDIRECTDRAWSURFACE7 reference) override;
  HRESULT GetDDInterface(LPVOID* ddraw) override;
  HRESULT PageLock(DWORD flags) override;
  HRESULT PageUnlock(DWORD flags) override;
  HRESULT SetSurfaceDesc(LPDDSURFACEDESC2 desc, DWORD flags) override;
  HRESULT SetPrivateData(REFGUID tag, LPVOID data, DWORD size, DWORD flags) override;
  HRESULT GetPrivateData(REFGUID tag, LPVOID buffer, LPDWORD size) override;
  HRESULT FreePrivateData(REFGUID tag) override;
  HRESULT GetUniquenessValue(LPDWORD value) override;
  HRESULT ChangeUniquenessValue() override;
  HRESULT SetPriority(DWORD priority) override;
  HRESULT GetPriority(LPDWORD priority) override;
  HRESULT SetLOD(DWORD lod) override;
  HRESULT GetLOD(LPDWORD lod) override;

  // --- For the layer ---------------------------------------------------------------------------
  DirectDraw* owner() const { return owner_; }
  // The memory, with any pending fill done; memory() leaves it pending.
  platform::PixelBuffer& pixels() { return Filled(); }
  platform::PixelBuffer& memory() { return image_.view(); }
  platform::PendingFill& pending() { return pending_; }
  DWORD caps() const { return caps_.dwCaps; }
  bool lost() const { return lost_; }
  void set_lost() { lost_ = true; }
  bool busy() const { return !locks_.empty() || dc_; }
  bool IsFront() const { return (caps_.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0; }
  // Makes `back` the implicit back buffer of this front surface.
  void Chain(Surface* back);
  // The mode a primary surface was made for; Restore refuses another.
  void set_mode(const DisplayMode& mode) { mode_ = mode; }
  // Takes the palette's colours into the memory's colour table.
  void TakePalette(const std::vector<uint32_t>& colours);
  // The DirectDraw object went: free the memory and every link, keep a husk.
  void Orphan();
  // Shows a rectangle of a primary surface on the screen.
  void Present(const RECT& rect, HWND window);

 private:
  friend class DirectDraw;
  struct Key {
    bool set = false;
    DDCOLORKEY value{};
  };
  struct LockedRect {
    RECT rect;
    bool whole;
    bool read_only;
  };
  HRESULT Usable() const;  // DDERR_INVALIDOBJECT for a husk, DDERR_SURFACELOST while lost
  void Destroy();
  void DropLinks();
  bool ClipRects(const RECT& dest, std::vector<RECT>& pieces, HRESULT& result) const;
  // The memory after the fill pending on it (see SurfaceMemory), if any, is done.
  platform::PixelBuffer& Filled() {
    pending_.All(image_.view());
    return image_.view();
  }

  ULONG refs_ = 1;
  DirectDraw* owner_;
  DDSCAPS2 caps_;
  DDPIXELFORMAT pf_;
  // Shared by the duplicates of a surface, with the fill pending on it; the image object itself
  // never moves, so views of it stay valid (a Flip swaps what two images hold, not the images).
  struct Memory {
    platform::PixelImage image;
    platform::PendingFill pending;
  };
  std::shared_ptr<Memory> memory_;
  platform::PixelImage& image_;
  platform::PendingFill& pending_;
  bool lost_ = false;
  DisplayMode mode_;
  std::vector<LockedRect> locks_;
  HDC dc_ = nullptr;
  Key src_key_, dest_key_;
  Clipper* clipper_ = nullptr;
  Palette* palette_ = nullptr;
  Surface* front_ = nullptr;  // of an implicit back buffer
  Surface* back_ = nullptr;   // of a flip chain's front
  std::vector<Surface*> attached_;  // z-buffers, each holding a reference
};

class Clipper final : public IDirectDrawClipper {
 public:
  Clipper();
  ~Clipper();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetClipList(LPRECT clip, LPRGNDATA region, LPDWORD size) override;
  HRESULT GetHWnd(HWND* window) override;
  HRESULT Initialize(LPDIRECTDRAW ddraw, DWORD flags) override;
  HRESULT IsClipListChanged(BOOL* changed) override;
  HRESULT SetClipList(LPRGNDATA region, DWORD flags) override;
  HRESULT SetHWnd(DWORD flags, HWND window) override;

  // The rectangles to draw into, in the coordinates of the surface (the screen for a window);
  // false when the clipper has neither a window nor a clip list.
  bool Region(std::vector<RECT>& rects) const;
  HWND window() const { return window_; }

 private:
  ULONG refs_ = 1;
  HWND window_ = nullptr;
  bool has_list_ = false;
  std::vector<RECT> list_;
};

class Palette final : public IDirectDrawPalette {
 public:
  Palette(DWORD caps, const PALETTEENTRY* entries);
  ~Palette();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetCaps(LPDWORD caps) override;
  HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;
  HRESULT Initialize(LPDIRECTDRAW ddraw, DWORD flags, LPPALETTEENTRY entries) override;
  HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;

  const std::vector<uint32_t>& colours() const { return colours_; }
  void Use(Surface* surface);
  void Unuse(Surface* surface);

 private:
  ULONG refs_ = 1;
  DWORD caps_;
  PALETTEENTRY entries_[256];
  std::vector<uint32_t> colours_;  // 0x00RRGGBB, as pixel memory keeps them
  std::vector<Surface*> users_;
};

// Live objects of this layer, to tell ours from foreign pointers.
Surface* AsSurface(IDirectDrawSurface7* surface);
Clipper* AsClipper(IDirectDrawClipper* clipper);
Palette* AsPalette(IDirectDrawPalette* palette);
DirectDraw* AsDirectDraw(IDirectDraw7* ddraw);
void RegisterSurface(Surface* surface);
void UnregisterSurface(Surface* surface);
void RegisterClipper(Clipper* clipper);
void UnregisterClipper(Clipper* clipper);
void RegisterPalette(Palette* palette);
void UnregisterPalette(Palette* palette);
void RegisterDirectDraw(DirectDraw* ddraw);
void UnregisterDirectDraw(DirectDraw* ddraw);
SurfaceQueryHook CurrentSurfaceQueryHook();

}  // namespace win::ddraw
