// The DirectDraw object: drivers, cooperative levels, display modes and surface creation.
#include "platform/ddraw/ddraw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/backend/backend.h"
#include "platform/d3d/internal.h"
#include "platform/ddraw/objects.h"
#include "platform/ddraw/surface_access.h"
#include "platform/user/present.h"
#include "platform/win/not_implemented.h"

namespace win {

namespace ddraw {

namespace {

// The identifier of our one display driver, as GetDeviceIdentifier reports it.
constexpr GUID kDeviceIdentifier = {0x5D1A7C30, 0x92E4, 0x4B7F, {0x8A, 0x61, 0x3C, 0x0E, 0x74, 0xD2, 0x19, 0xA5}};
constexpr char kDescription[] = "Display (platform layer)";
constexpr char kDriverName[] = "display";
constexpr char kDriverFile[] = "platform";
// Video memory figures are fixed numbers of bytes, 64 and 48 times 2 to the 20th; creating
// surfaces doesn't reduce them.
constexpr DWORD kVideoMemoryTotal = 64u << 20;
constexpr DWORD kVideoMemoryFree = 48u << 20;
// The limit applies to width and height separately in CreateOffscreen; a primary surface takes its
// size from the screen mode.
constexpr int kMaxSurfaceSide = 4096;

// The modes a full-screen program may ask for, besides the desktop's own.
constexpr DisplayMode kModes[] = {{640, 480, 16}, {640, 480, 32}, {800, 600, 16},
                                  {800, 600, 32}, {1024, 768, 16}, {1024, 768, 32}};

std::set<Surface*>& Surfaces() {
  static auto* s = new std::set<Surface*>;  // never freed: husks stay reachable to the end
  return *s;
}
std::set<Clipper*>& Clippers() {
  static auto* s = new std::set<Clipper*>;  // never freed: husks stay reachable to the end
  return *s;
}
std::set<Palette*>& Palettes() {
  static auto* s = new std::set<Palette*>;  // never freed: husks stay reachable to the end
  return *s;
}
std::set<DirectDraw*>& DirectDraws() {
  static auto* s = new std::set<DirectDraw*>;  // never freed: husks stay reachable to the end
  return *s;
}

DirectDraw* g_exclusive = nullptr;  // the object holding the exclusive level
SurfaceQueryHook g_surface_hook = nullptr;

std::vector<DisplayMode> SupportedModes() {
  std::vector<DisplayMode> modes(std::begin(kModes), std::end(kModes));
  DisplayMode desktop = DesktopMode();
  // The desktop's mode is added only when the table lacks it, so that an enumeration doesn't
  // report it twice.
  if (std::find(modes.begin(), modes.end(), desktop) == modes.end()) modes.push_back(desktop);
  return modes;
}

void FillModeDesc(const DisplayMode& mode, DDSURFACEDESC2& desc) {
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  desc.dwWidth = static_cast<DWORD>(mode.width);
  desc.dwHeight = static_cast<DWORD>(mode.height);
  platform::PixelFormat format = FormatForDepth(mode.bits);
  // The pitch is rounded up to whole 32-bit words: 801 pixels of 16 bits are 12816 bits, (12816 +
  // 31) / 32 = 401 words, hence 1604 bytes rather than 1602.
  desc.lPitch = static_cast<LONG>(((static_cast<uint32_t>(mode.width) * format.bits + 31) / 32) * 4);
  desc.dwRefreshRate = 60;
  desc.ddpfPixelFormat = DescribeFormat(format);
}

// Special driver choices arrive as small integers in place of a GUID pointer, so the address
// itself is compared and nothing is read through it.
bool IsDriverValue(GUID* guid, uintptr_t value) { return reinterpret_cast<uintptr_t>(guid) == value; }

// Each round clears the lowest set bit, so the loop runs once per bit: five times for 0xF800.
int MaskBits(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

}  // namespace

// --- Registry of live objects ----------------------------------------------------------------

Surface* AsSurface(IDirectDrawSurface7* surface) {
  // The pointer is looked up by address and never read through, so null, a foreign object or one
  // that has left the registry gives null instead of a bad access. The other three lookups work
  // the same way.
  auto* s = static_cast<Surface*>(surface);
  return surface && Surfaces().count(s) ? s : nullptr;
}
Clipper* AsClipper(IDirectDrawClipper* clipper) {
  auto* c = static_cast<Clipper*>(clipper);
  return clipper && Clippers().count(c) ? c : nullptr;
}
Palette* AsPalette(IDirectDrawPalette* palette) {
  auto* p = static_cast<Palette*>(palette);
  return palette && Palettes().count(p) ? p : nullptr;
}
DirectDraw* AsDirectDraw(IDirectDraw7* ddraw) {
  auto* d = static_cast<DirectDraw*>(ddraw);
  return ddraw && DirectDraws().count(d) ? d : nullptr;
}
void RegisterSurface(Surface* surface) { Surfaces().insert(surface); }
void UnregisterSurface(Surface* surface) { Surfaces().erase(surface); }
void RegisterClipper(Clipper* clipper) { Clippers().insert(clipper); }
void UnregisterClipper(Clipper* clipper) { Clippers().erase(clipper); }
void RegisterPalette(Palette* palette) { Palettes().insert(palette); }
void UnregisterPalette(Palette* palette) { Palettes().erase(palette); }
void RegisterDirectDraw(DirectDraw* ddraw) { DirectDraws().insert(ddraw); }
void UnregisterDirectDraw(DirectDraw* ddraw) { DirectDraws().erase(ddraw); }
SurfaceQueryHook CurrentSurfaceQueryHook() { return g_surface_hook; }

// Reports the call and supplies the error code, so that a method can return this directly.
HRESULT NotImplemented(const std::string& what) {
  platform::NotImplemented("ddraw", what);
  return E_NOTIMPL;
}

// For requests that a working method turns down because of their arguments, such as a palette that
// isn't 8-bit.
HRESULT Unsupported(const std::string& what) {
  platform::NotImplemented("ddraw", what);
  return DDERR_UNSUPPORTED;
}

std::string Hex(DWORD value) {
  // The longest text, 0x with eight digits and the terminator, takes 11 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// --- Modes and formats -----------------------------------------------------------------------

DisplayMode DesktopMode() {
  platform::ScreenInfo screen = platform::CurrentBackend().Screen();
  return {screen.width, screen.height, screen.bits_per_pixel};
}

// Asks the user layer, through which ChangeScreen sets modes, whereas DesktopMode asks the
// backend. Restoring the desktop needs the latter.
DisplayMode CurrentMode() {
  platform::ScreenInfo screen = user::ScreenMode();
  return {screen.width, screen.height, screen.bits_per_pixel};
}

platform::PixelFormat FormatForDepth(int bits) {
  switch (bits) {
    case 8: return platform::PixelFormat::Indexed8();
    case 16: return platform::PixelFormat::Rgb565();
    case 24: return platform::PixelFormat::Rgb888();
    // Any other depth, 32 included, falls back to the 32-bit format.
    default: return platform::PixelFormat::Xrgb8888();
  }
}

// Meant for colour formats: whatever isn't indexed is described as RGB. CreateOffscreen keeps the
// caller's own description for depth surfaces for that reason.
DDPIXELFORMAT DescribeFormat(const platform::PixelFormat& format) {
  DDPIXELFORMAT pf;
  std::memset(&pf, 0, sizeof pf);
  pf.dwSize = sizeof pf;
  pf.dwRGBBitCount = format.bits;
  if (format.IsIndexed()) {
    // The early return leaves the channel masks at zero, since an index has no channels.
    pf.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    return pf;
  }
  pf.dwFlags = DDPF_RGB | (format.a_mask ? DDPF_ALPHAPIXELS : 0);
  pf.dwRBitMask = format.r_mask;
  pf.dwGBitMask = format.g_mask;
  pf.dwBBitMask = format.b_mask;
  pf.dwRGBAlphaBitMask = format.a_mask;
  return pf;
}

// Checks a caller's pixel format and translates it. The kinds are tried in turn, each refusing
// flags that don't belong to it, and format is written only when the result is true.
bool MemoryFormat(const DDPIXELFORMAT& pf, platform::PixelFormat& format) {
  DWORD flags = pf.dwFlags;
  auto storage = [](DWORD bits) { return bits == 16 || bits == 24 || bits == 32; };
  if (flags & DDPF_ZBUFFER) {
    // Depth values (and stencil bits) in 16, 24 or 32-bit words; no colour channels.
    if (flags & ~(DDPF_ZBUFFER | DDPF_STENCILBUFFER)) return false;
    if (!storage(pf.dwZBufferBitDepth)) return false;
    format = {pf.dwZBufferBitDepth, 0, 0, 0, 0};
    return true;
  }
  if (flags & DDPF_BUMPDUDV) {
    // Signed du/dv (and luminance) for bump mapping; read by the 3D device only.
    if (flags & ~(DDPF_BUMPDUDV | DDPF_BUMPLUMINANCE)) return false;
    if (!storage(pf.dwBumpBitCount)) return false;
    format = {pf.dwBumpBitCount, 0, 0, 0, 0};
    return true;
  }
  if (flags & DDPF_PALETTEINDEXED8) {
    if ((flags & ~(DDPF_PALETTEINDEXED8 | DDPF_RGB)) || pf.dwRGBBitCount != 8) return false;
    format = platform::PixelFormat::Indexed8();
    return true;
  }
  if (!(flags & DDPF_RGB) || (flags & ~(DDPF_RGB | DDPF_ALPHAPIXELS))) return false;
  DWORD bits = pf.dwRGBBitCount;
  if (!storage(bits)) return false;
  uint32_t a = (flags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
  uint32_t masks[] = {pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask, a};
  // The bits a pixel of this size can hold, 0xFFFF for 16; the 32-bit case avoids an undefined
  // shift.
  uint32_t limit = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  uint32_t seen = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t m = masks[i];
    if (!m) {
      // Red, green and blue are required; only the alpha mask may be zero.
      if (i < 3) return false;
      continue;
    }
    // A mask must fit in the pixel and share no bit with the channels before it.
    if ((m & ~limit) || (m & seen)) return false;
    // A channel is one run of bits.
    uint32_t low = m & (~m + 1);
    // Adding the lowest bit carries through an unbroken run and clears it: 0x07E0 + 0x0020 =
    // 0x0800, which shares nothing with the mask. The broken mask 0x0510 gives 0x0520, which still
    // shares 0x0500 and is refused. A run ending at bit 31 wraps to zero and passes.
    if (((m + low) & m) != 0) return false;
    seen |= m;
  }
  if (MaskBits(seen) > static_cast<int>(bits)) return false;
  format = {bits, masks[0], masks[1], masks[2], masks[3]};
  return true;
}

// --- DirectDraw ------------------------------------------------------------------------------

DirectDraw::DirectDraw(bool emulation_only) : emulation_only_(emulation_only) { RegisterDirectDraw(this); }

DirectDraw::~DirectDraw() {
  // The desktop's mode comes back only if this object changed it; otherwise ending one object
  // would make every surface lose its memory for nothing.
  if (mode_set_) {
    mode_set_ = false;
    ChangeScreen(nullptr, DesktopMode());
  }
  if (g_exclusive == this) g_exclusive = nullptr;
  // Everything made by this object goes with it; surfaces still held become husks.
  while (!surfaces_.empty()) {
    Surface* s = surfaces_.back();
    // The entry comes off the list before Orphan runs, so the loop always moves on and a call to
    // Forget for the same surface would find nothing left to erase.
    surfaces_.pop_back();
    s->Orphan();
  }
  primary_ = nullptr;
  UnregisterDirectDraw(this);
}

// Does nothing for a surface that isn't listed. Clearing primary_ matters because CreatePrimary
// refuses a second primary as long as it is set.
void DirectDraw::Forget(Surface* surface) {
  auto it = std::find(surfaces_.begin(), surfaces_.end(), surface);
  if (it != surfaces_.end()) surfaces_.erase(it);
  if (primary_ == surface) primary_ = nullptr;
}

HRESULT DirectDraw::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDraw7)) {
    AddRef();
    *object = static_cast<IDirectDraw7*>(this);
    return S_OK;
  }
  // Direct3D is part of every DirectDraw object, as it is on Windows.
  return d3d::QueryDirect3D(this, iid, object);
}

ULONG DirectDraw::AddRef() { return ++refs_; }

ULONG DirectDraw::Release() {
  // A count of zero is returned as it is, since decrementing it further would no longer describe
  // any reference.
  if (refs_ == 0) return 0;
  if (--refs_ > 0) return refs_;
  delete this;
  return 0;
}

HRESULT DirectDraw::Compact() { return NotImplemented("IDirectDraw7::Compact"); }

HRESULT DirectDraw::CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) {
  if (!clipper) return DDERR_INVALIDPARAMS;
  *clipper = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (flags) return DDERR_INVALIDPARAMS;
  *clipper = new Clipper();
  return DD_OK;
}

HRESULT DirectDraw::CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette,
                                  IUnknown* outer) {
  if (!palette) return DDERR_INVALIDPARAMS;
  *palette = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!entries) return DDERR_INVALIDPARAMS;
  // The 8-bit flag is required, and any flag outside this list fails the call. Accepted flags
  // become the palette's caps, which Palette::GetCaps returns unchanged.
  if (!(flags & DDPCAPS_8BIT) || (flags & ~(DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_INITIALIZE |
                                              DDPCAPS_PRIMARYSURFACE | DDPCAPS_8BITENTRIES))) {
    return Unsupported("CreatePalette with flags " + Hex(flags) + " (only 8-bit palettes are made)");
  }
  *palette = new Palette(flags, entries);
  return DD_OK;
}

HRESULT DirectDraw::CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface, IUnknown* outer) {
  if (!surface) return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  // SetCooperativeLevel has to succeed first, at either level.
  if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
  // Creation never reads the fields behind these flags, so such a request is refused instead of
  // being carried out in part.
  if (desc->dwFlags & (DDSD_LPSURFACE | DDSD_MIPMAPCOUNT | DDSD_LINEARSIZE | DDSD_FVF | DDSD_SRCVBHANDLE | DDSD_DEPTH)) {
    return Unsupported("CreateSurface with description flags " + Hex(desc->dwFlags));
  }
  // The caps field counts only when its flag is set; without it the caps are zero and an offscreen
  // surface is made.
  DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
  Surface* made = nullptr;
  HRESULT hr = (caps & DDSCAPS_PRIMARYSURFACE) ? CreatePrimary(*desc, made) : CreateOffscreen(*desc, made);
  // The caller's pointer is still null here, so a failed creation hands nothing back.
  if (FAILED(hr)) return hr;
  // Colour keys given with the description.
  if (desc->dwFlags & DDSD_CKSRCBLT) made->SetColorKey(DDCKEY_SRCBLT | DDCKEY_COLORSPACE, &desc->ddckCKSrcBlt);
  if (desc->dwFlags & DDSD_CKDESTBLT) made->SetColorKey(DDCKEY_DESTBLT | DDCKEY_COLORSPACE, &desc->ddckCKDestBlt);
  *surface = made;
  return DD_OK;
}

// Makes the surface that stands for the screen and, on request, one back buffer chained to it. All
// checks come before the first allocation, so a refusal leaves the object as it was.
HRESULT DirectDraw::CreatePrimary(const DDSURFACEDESC2& desc, Surface*& out) {
  DWORD caps = desc.ddsCaps.dwCaps;
  constexpr DWORD kAllowed = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE |
                             DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_VISIBLE;
  if (caps & ~kAllowed) return DDERR_INVALIDCAPS;
  // The primary is the screen: its size and format are the mode's.
  if (desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
  if (primary_) return DDERR_PRIMARYSURFACEALREADYEXISTS;
  if (!exclusive() && ddraw::GetTestSettings().refuse_windowed_primary) return DDERR_EXCLUSIVEMODEALREADYSET;
  bool flip = (caps & DDSCAPS_FLIP) != 0;
  if (flip) {
    // A flip chain needs the exclusive level, the complex flag and an explicit back buffer count
    // of exactly one. The complex flag without a flip is refused further down.
    if (!exclusive()) return DDERR_NOEXCLUSIVEMODE;
    if (!(caps & DDSCAPS_COMPLEX)) return DDERR_INVALIDCAPS;
    if (!(desc.dwFlags & DDSD_BACKBUFFERCOUNT) || desc.dwBackBufferCount == 0) return DDERR_INVALIDPARAMS;
    if (desc.dwBackBufferCount > 1) {
      return Unsupported("a flip chain of " + std::to_string(desc.dwBackBufferCount) + " back buffers");
    }
  } else if (caps & DDSCAPS_COMPLEX) {
    return DDERR_INVALIDCAPS;
  }
  DisplayMode mode = CurrentMode();
  if (mode.width <= 0 || mode.height <= 0) return DDERR_GENERIC;
  platform::PixelFormat format = FormatForDepth(mode.bits);
  DDPIXELFORMAT pf = DescribeFormat(format);
  // An emulation-only object reports its surfaces in system memory, any other in local video
  // memory, whatever placement the caller named.
  DWORD memory = emulation_only_ ? DDSCAPS_SYSTEMMEMORY : DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  DDSCAPS2 front_caps{};
  // The caps are put together anew; of the requested first word only the 3D device bit is carried
  // over.
  front_caps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE | memory | (caps & DDSCAPS_3DDEVICE);
  front_caps.dwCaps2 = desc.ddsCaps.dwCaps2;
  if (flip) front_caps.dwCaps |= DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  auto* front = new Surface(this, front_caps, mode.width, mode.height, pf, format);
  front->set_mode(mode);
  Adopt(front);
  if (flip) {
    DDSCAPS2 back_caps = front_caps;
    back_caps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX | memory | (caps & DDSCAPS_3DDEVICE);
    // The back buffer gets the front's size, format and mode, which lets Flip exchange their
    // images without any conversion.
    auto* back = new Surface(this, back_caps, mode.width, mode.height, pf, format);
    back->set_mode(mode);
    Adopt(back);
    front->Chain(back);
  }
  // From here on CreatePrimary refuses another primary, until Forget clears the pointer.
  primary_ = front;
  out = front;
  return DD_OK;
}

// Makes plain surfaces, textures and depth buffers. The request is checked first, then the pixel
// format is settled, then the caps are completed, and only then is the surface allocated.
HRESULT DirectDraw::CreateOffscreen(const DDSURFACEDESC2& desc, Surface*& out) {
  DWORD caps = (desc.dwFlags & DDSD_CAPS) ? desc.ddsCaps.dwCaps : 0;
  DWORD caps2 = (desc.dwFlags & DDSD_CAPS) ? desc.ddsCaps.dwCaps2 : 0;
  constexpr DWORD kAllowed = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY |
                             DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM | DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE |
                             DDSCAPS_ZBUFFER | DDSCAPS_WRITEONLY | DDSCAPS_OWNDC | DDSCAPS_ALLOCONLOAD;
  constexpr DWORD kAllowed2 = DDSCAPS2_HINTDYNAMIC | DDSCAPS2_HINTSTATIC | DDSCAPS2_TEXTUREMANAGE |
                              DDSCAPS2_D3DTEXTUREMANAGE | DDSCAPS2_OPAQUE | DDSCAPS2_HINTANTIALIASING |
                              DDSCAPS2_DONOTPERSIST;
  if ((caps & ~kAllowed) || (caps2 & ~kAllowed2)) {
    // Flip-chain caps contradict an offscreen surface and count as an error by the caller; other
    // caps outside the lists are reported as unsupported.
    if (caps & (DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX)) return DDERR_INVALIDCAPS;
    return Unsupported("a surface with caps " + Hex(caps) + "/" + Hex(caps2));
  }
  // A surface can't be placed in system and video memory at once.
  if ((caps & DDSCAPS_SYSTEMMEMORY) && (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM)))
    return DDERR_INVALIDCAPS;
  bool zbuffer = (caps & DDSCAPS_ZBUFFER) != 0;
  if (zbuffer && (caps & (DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN))) return DDERR_INVALIDCAPS;
  // Both dimensions must be given, as there is no default size.
  if ((desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
  if (desc.dwWidth == 0 || desc.dwHeight == 0 || desc.dwWidth > kMaxSurfaceSide || desc.dwHeight > kMaxSurfaceSide)
    return DDERR_INVALIDPARAMS;

  platform::PixelFormat format;
  DDPIXELFORMAT pf;
  if (desc.dwFlags & DDSD_PIXELFORMAT) {
    if (desc.ddpfPixelFormat.dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    bool depth_format = (desc.ddpfPixelFormat.dwFlags & DDPF_ZBUFFER) != 0;
    // A depth format and the z-buffer cap must come together: either one without the other is
    // refused, as is a format MemoryFormat can't translate.
    if (depth_format != zbuffer || !MemoryFormat(desc.ddpfPixelFormat, format)) {
      std::fprintf(stderr, "ddraw: pixel format (flags 0x%x, %u bits) is not supported\n",
                   desc.ddpfPixelFormat.dwFlags, desc.ddpfPixelFormat.dwRGBBitCount);
      return DDERR_INVALIDPIXELFORMAT;
    }
    pf = desc.ddpfPixelFormat;
    // A caller may leave the depth mask at zero; it then covers the whole word, 0xFFFF for 16
    // bits. The 32-bit case is separate because shifting by 32 is undefined.
    if (zbuffer && !pf.dwZBitMask)
      pf.dwZBitMask = pf.dwZBufferBitDepth == 32 ? 0xFFFFFFFFu : (1u << pf.dwZBufferBitDepth) - 1;
  } else {
    // The default below is the screen's colour format, which can't serve a depth buffer, so a
    // depth buffer has to name its own.
    if (zbuffer) return DDERR_INVALIDPIXELFORMAT;
    format = FormatForDepth(CurrentMode().bits);
    pf = DescribeFormat(format);
  }

  DDSCAPS2 final_caps{};
  final_caps.dwCaps = caps;
  final_caps.dwCaps2 = caps2;
  // A surface that is neither a texture nor a depth buffer is reported as offscreen plain, even if
  // the caller didn't say so.
  if (!(caps & (DDSCAPS_TEXTURE | DDSCAPS_ZBUFFER))) final_caps.dwCaps |= DDSCAPS_OFFSCREENPLAIN;
  bool managed = (caps2 & (DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE)) != 0;
  // Completes the memory caps. Emulation forces system memory; a request naming no memory gets
  // local video memory; video memory not marked non-local is marked local. A managed texture that
  // names no memory keeps its caps as they are.
  if (emulation_only_) {
    final_caps.dwCaps = (final_caps.dwCaps & ~(DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM)) |
                        DDSCAPS_SYSTEMMEMORY;
  } else if (!(caps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) && !managed) {
    final_caps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  } else if ((caps & DDSCAPS_VIDEOMEMORY) && !(caps & DDSCAPS_NONLOCALVIDMEM)) {
    final_caps.dwCaps |= DDSCAPS_LOCALVIDMEM;
  }
  auto* s = new Surface(this, final_caps, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight), pf, format);
  Adopt(s);
  out = s;
  return DD_OK;
}

// The duplicate shares the original's memory: what is drawn on one shows on the other, and the
// memory lives while either does. Primary surfaces, flip chains and 3D targets cannot be
// duplicated.
HRESULT DirectDraw::DuplicateSurface(LPDIRECTDRAWSURFACE7 original, LPDIRECTDRAWSURFACE7* duplicate) {
  if (!duplicate) return DDERR_INVALIDPARAMS;
  *duplicate = nullptr;
  Surface* from = AsSurface(original);
  if (!from) return DDERR_INVALIDPARAMS;
  // A surface can only be duplicated by the DirectDraw object that owns it; a husk has no owner
  // and fails here too.
  if (from->owner() != this) return DDERR_INVALIDOBJECT;
  if (from->lost()) return DDERR_SURFACELOST;
  constexpr DWORD kNotDuplicable =
      DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_3DDEVICE;
  // The surface's own caps are tested, so this also catches a back buffer made along with a
  // primary.
  if (from->caps() & kNotDuplicable) return DDERR_CANTDUPLICATE;
  auto* s = new Surface(this, *from);
  Adopt(s);
  *duplicate = s;
  return DD_OK;
}

HRESULT DirectDraw::EnumDisplayModes(DWORD, LPDDSURFACEDESC2 filter, LPVOID context,
                                     LPDDENUMMODESCALLBACK2 callback) {
  if (!callback) return DDERR_INVALIDPARAMS;
  if (filter && filter->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  for (const DisplayMode& mode : SupportedModes()) {
    // Only the fields whose flags are set take part in the filter, and a pixel format is compared
    // by bit count alone: a filter for 16 bits passes 640x480x16 and skips 640x480x32.
    if (filter) {
      if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != static_cast<DWORD>(mode.width)) continue;
      if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != static_cast<DWORD>(mode.height)) continue;
      if ((filter->dwFlags & DDSD_PIXELFORMAT) &&
          filter->ddpfPixelFormat.dwRGBBitCount != static_cast<DWORD>(mode.bits))
        continue;
    }
    // Each call gets a freshly filled description, so changes made by the callback don't reach the
    // next mode.
    DDSURFACEDESC2 desc;
    FillModeDesc(mode, desc);
    // Stopping early is the caller's choice and still counts as success.
    if (callback(&desc, context) == DDENUMRET_CANCEL) break;
  }
  return DD_OK;
}

HRESULT DirectDraw::EnumSurfaces(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMSURFACESCALLBACK7) {
  return NotImplemented("IDirectDraw7::EnumSurfaces");
}

// Our screen has no separate GDI surface: dialogs draw into their own windows.
HRESULT DirectDraw::FlipToGDISurface() { return DD_OK; }

HRESULT DirectDraw::GetCaps(LPDDCAPS driver_caps, LPDDCAPS emulation_caps) {
  if (!driver_caps && !emulation_caps) return DDERR_INVALIDPARAMS;
  // Both sizes are checked before either structure is written, so a bad second argument leaves the
  // first untouched.
  if ((driver_caps && driver_caps->dwSize != sizeof(DDCAPS)) ||
      (emulation_caps && emulation_caps->dwSize != sizeof(DDCAPS)))
    return DDERR_INVALIDPARAMS;
  auto fill = [](DDCAPS& c, bool hardware) {
    // Clearing the structure wipes its size as well, which is why the size is set again right
    // after.
    std::memset(&c, 0, sizeof c);
    c.dwSize = sizeof c;
    c.dwCaps = DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_BLTCOLORFILL | DDCAPS_BLTDEPTHFILL | DDCAPS_COLORKEY |
               DDCAPS_CANCLIP | DDCAPS_CANCLIPSTRETCHED | DDCAPS_CANBLTSYSMEM | DDCAPS_PALETTE | DDCAPS_GDI |
               (hardware ? DDCAPS_3D : 0);
    c.dwCKeyCaps = DDCKEYCAPS_SRCBLT | DDCKEYCAPS_DESTBLT;
    c.dwFXCaps = DDFXCAPS_BLTMIRRORLEFTRIGHT | DDFXCAPS_BLTMIRRORUPDOWN | DDFXCAPS_BLTSHRINKX |
                 DDFXCAPS_BLTSHRINKY | DDFXCAPS_BLTSTRETCHX | DDFXCAPS_BLTSTRETCHY;
    c.dwPalCaps = DDPCAPS_8BIT | DDPCAPS_ALLOW256;
    c.dwZBufferBitDepths = 0x400 | 0x200 | 0x100;  // DDBD_16, DDBD_24, DDBD_32
    if (hardware) {
      c.dwVidMemTotal = kVideoMemoryTotal;
      c.dwVidMemFree = kVideoMemoryFree;
    }
    c.ddsCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER |
                       DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
                       DDSCAPS_3DDEVICE | DDSCAPS_ZBUFFER | (hardware ? DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM : 0);
    c.ddsOldCaps.dwCaps = c.ddsCaps.dwCaps;
  };
  if (driver_caps) {
    fill(*driver_caps, !emulation_only_);
    // An emulation-only object has no driver to describe, so what was just filled in is replaced
    // by the size and the no-hardware flag.
    if (emulation_only_) {
      std::memset(driver_caps, 0, sizeof *driver_caps);
      driver_caps->dwSize = sizeof(DDCAPS);
      driver_caps->dwCaps = DDCAPS_NOHARDWARE;
    }
  }
  // The emulation caps never include 3D or video memory, whichever kind of object is asked.
  if (emulation_caps) fill(*emulation_caps, false);
  return DD_OK;
}

HRESULT DirectDraw::GetDisplayMode(LPDDSURFACEDESC2 desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
  FillModeDesc(CurrentMode(), *desc);
  return DD_OK;
}

HRESULT DirectDraw::GetFourCCCodes(LPDWORD, LPDWORD) { return NotImplemented("IDirectDraw7::GetFourCCCodes"); }
HRESULT DirectDraw::GetGDISurface(LPDIRECTDRAWSURFACE7* surface) {
  if (surface) *surface = nullptr;
  return NotImplemented("IDirectDraw7::GetGDISurface");
}
HRESULT DirectDraw::GetMonitorFrequency(LPDWORD) { return NotImplemented("IDirectDraw7::GetMonitorFrequency"); }
HRESULT DirectDraw::GetScanLine(LPDWORD) { return NotImplemented("IDirectDraw7::GetScanLine"); }
HRESULT DirectDraw::GetVerticalBlankStatus(LPBOOL) { return NotImplemented("IDirectDraw7::GetVerticalBlankStatus"); }
HRESULT DirectDraw::Initialize(GUID*) { return DDERR_ALREADYINITIALIZED; }

// Affects the surfaces of all DirectDraw objects, not just this one's; each has to be restored
// before it can be used again.
void DirectDraw::ChangeScreen(HWND window, const DisplayMode& mode) {
  user::SetScreenMode(window, mode.width, mode.height, mode.bits);
  // A mode change takes the memory of every surface, as the display driver does.
  LoseAllSurfaces();
}

HRESULT DirectDraw::RestoreDisplayMode() {
  // Without a mode of its own this object has nothing to undo, and returning early spares every
  // surface from being lost.
  if (!mode_set_) return DD_OK;
  mode_set_ = false;
  ChangeScreen(nullptr, DesktopMode());
  return DD_OK;
}

HRESULT DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
  constexpr DWORD kAllowed = DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES | DDSCL_NORMAL |
                             DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX | DDSCL_MULTITHREADED | DDSCL_FPUSETUP |
                             DDSCL_FPUPRESERVE;
  if (flags & ~kAllowed) {
    return Unsupported("SetCooperativeLevel with flags " + Hex(flags & ~kAllowed));
  }
  bool normal = (flags & DDSCL_NORMAL) != 0;
  bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
  // Exactly one of the two levels must be named; both or neither is an error.
  if (normal == exclusive) return DDERR_INVALIDPARAMS;
  if (exclusive) {
    if (!(flags & DDSCL_FULLSCREEN) || !window) return DDERR_INVALIDPARAMS;
    // One object at a time holds the exclusive level. The holder may ask for it again, for
    // instance with another window.
    if (g_exclusive && g_exclusive != this) return DDERR_EXCLUSIVEMODEALREADYSET;
    g_exclusive = this;
  } else {
    if (flags & DDSCL_FULLSCREEN) return DDERR_INVALIDPARAMS;
    if (g_exclusive == this) {
      g_exclusive = nullptr;
      // Leaving the exclusive level gives the desktop its mode back.
      RestoreDisplayMode();
    }
  }
  // An accepted value always contains the normal or the exclusive flag and so is never zero, which
  // lets the other methods read zero as "no level set yet". Refused calls return before this and
  // keep the earlier level and window.
  level_ = flags;
  window_ = window;
  return DD_OK;
}

HRESULT DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD, DWORD flags) {
  if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
  if (flags & ~DDSDM_STANDARDVGAMODE) return DDERR_INVALIDPARAMS;
  DisplayMode mode{static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits)};
  DisplayMode desktop = DesktopMode();
  if (!exclusive()) {
    // At the normal level only the desktop's own mode can be set, which gives the desktop back.
    if (!(mode == desktop)) return DDERR_NOEXCLUSIVEMODE;
    return RestoreDisplayMode();
  }
  std::vector<DisplayMode> modes = SupportedModes();
  // The exact combination must be listed: 640x480 with 8 bits is refused unless it happens to be
  // the desktop's mode.
  if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return DDERR_INVALIDMODE;
  // The flag makes leaving the exclusive level, or destroying the object, bring the desktop's mode
  // back. Asking for the mode already in force still goes through ChangeScreen and costs all
  // surfaces their memory.
  mode_set_ = true;
  ChangeScreen(window_, mode);
  return DD_OK;
}

HRESULT DirectDraw::WaitForVerticalBlank(DWORD, HANDLE) { return NotImplemented("IDirectDraw7::WaitForVerticalBlank"); }

HRESULT DirectDraw::GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) {
  if (!caps) return DDERR_INVALIDPARAMS;
  if (caps->dwCaps & DDSCAPS_SYSTEMMEMORY) return DDERR_INVALIDCAPS;
  // The answer is a constant, or zero for an emulation-only object, and doesn't depend on which
  // other caps are asked about. Either output pointer may be null.
  DWORD t = emulation_only_ ? 0 : kVideoMemoryTotal;
  DWORD f = emulation_only_ ? 0 : kVideoMemoryFree;
  if (total) *total = t;
  if (free) *free = f;
  return DD_OK;
}

HRESULT DirectDraw::GetSurfaceFromDC(HDC, LPDIRECTDRAWSURFACE7* surface) {
  if (surface) *surface = nullptr;
  return NotImplemented("IDirectDraw7::GetSurfaceFromDC");
}

HRESULT DirectDraw::RestoreAllSurfaces() {
  // Works on a copy of the list, so a change to surfaces_ during a Restore can't upset the loop;
  // AsSurface then skips any surface that has gone in the meantime. Results of single restores are
  // not passed on.
  std::vector<Surface*> mine = surfaces_;
  for (Surface* s : mine)
    if (AsSurface(s) && s->lost()) s->Restore();
  return DD_OK;
}

HRESULT DirectDraw::TestCooperativeLevel() {
  // Only another object holding the exclusive level makes this fail; lost surfaces are not
  // reported here.
  if (g_exclusive && g_exclusive != this) return DDERR_EXCLUSIVEMODEALREADYSET;
  return DD_OK;
}

HRESULT DirectDraw::GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) {
  if (!identifier || (flags & ~DDGDI_GETHOSTIDENTIFIER)) return DDERR_INVALIDPARAMS;
  std::memset(identifier, 0, sizeof *identifier);
  // snprintf cuts text that is too long and always ends it with a zero, so the fixed arrays can't
  // overflow.
  std::snprintf(identifier->szDriver, sizeof identifier->szDriver, "%s", kDriverFile);
  std::snprintf(identifier->szDescription, sizeof identifier->szDescription, "%s", kDescription);
  // Version 1.00.00.0001 of this layer.
  identifier->liDriverVersion.u.HighPart = (1 << 16) | 0;
  identifier->liDriverVersion.u.LowPart = (0u << 16) | 1u;
  identifier->guidDeviceIdentifier = kDeviceIdentifier;
  return DD_OK;
}

HRESULT DirectDraw::StartModeTest(SIZE*, DWORD, DWORD) { return NotImplemented("IDirectDraw7::StartModeTest"); }
HRESULT DirectDraw::EvaluateMode(DWORD, DWORD*) { return NotImplemented("IDirectDraw7::EvaluateMode"); }

// --- Non-Windows access ----------------------------------------------------------------------

platform::PixelBuffer* SurfacePixels(IDirectDrawSurface7* surface) {
  Surface* s = AsSurface(surface);
  // A husk is still registered but has no owner, so it gives null as well.
  if (!s || !s->owner()) return nullptr;
  return &s->pixels();
}

// Gives the memory together with the fill that may still be waiting for it. When pending comes
// back non-null, the caller has to take that fill into account before relying on the pixels; both
// pointers refer to parts of the surface and are not the caller's to free.
platform::PixelBuffer* SurfaceMemory(IDirectDrawSurface7* surface, platform::PendingFill*& pending) {
  pending = nullptr;
  Surface* s = AsSurface(surface);
  if (!s || !s->owner()) return nullptr;
  // A caller holding a lock or a device context sees the memory: nothing stays pending then.
  if (s->busy()) return &s->pixels();
  pending = &s->pending();
  return &s->memory();
}

bool IsEmulationOnly(IDirectDraw7* ddraw) {
  DirectDraw* d = AsDirectDraw(ddraw);
  return d && d->emulation_only();
}

void LoseAllSurfaces() {
  // Husks are passed over, since nobody owns them any more and they can't be restored.
  for (Surface* s : Surfaces())
    if (s->owner()) s->set_lost();
}

void SetSurfaceQueryHook(SurfaceQueryHook hook) { g_surface_hook = hook; }

}  // namespace ddraw

// --- Entry points ------------------------------------------------------------------------------

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* ddraw, REFIID iid, IUnknown* outer) {
  if (!ddraw) return DDERR_INVALIDPARAMS;
  *ddraw = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // IDirectDraw7 is the only interface handed out here; others are reached through QueryInterface
  // on the object.
  if (!IsEqualIID(iid, IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  bool emulation = false;
  // The values 1 and 2 are DirectDraw's constants for hardware only and emulation only. Null and 1
  // both give the ordinary object, 2 the emulation-only one, and a pointer to a real GUID is
  // refused.
  if (ddraw::IsDriverValue(guid, 2)) {
    emulation = true;
  } else if (guid && !ddraw::IsDriverValue(guid, 1)) {
    // DirectDrawEnumerateA reports only the display driver, whose identifier is null.
    return DDERR_INVALIDDIRECTDRAWGUID;
  }
  *ddraw = static_cast<IDirectDraw7*>(new ddraw::DirectDraw(emulation));
  return DD_OK;
}

HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // The callback takes writable strings, so it gets copies on the stack, which are valid only
  // until it returns. With a single driver to report, its return value makes no difference.
  char description[sizeof ddraw::kDescription];
  char name[sizeof ddraw::kDriverName];
  std::memcpy(description, ddraw::kDescription, sizeof description);
  std::memcpy(name, ddraw::kDriverName, sizeof name);
  callback(nullptr, description, name, context);
  return DD_OK;
}

}  // namespace win

namespace win::ddraw {

namespace {
TestSettings g_test_settings;
}  // namespace

void SetTestSettings(const TestSettings& settings) { g_test_settings = settings; }
// The reference is to the one global object, so a holder sees the values of a later
// SetTestSettings.
const TestSettings& GetTestSettings() { return g_test_settings; }

}  // namespace win::ddraw
