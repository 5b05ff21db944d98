/*
 * Makes DirectDraw surfaces, fills them from bitmaps, blits, fills and writes text on them, and
 * gives them back. Constructors link objects into a global list, and a reference count decides
 * when one is freed. A bitmap is decoded by GDI, copied to a temporary surface in system memory
 * and blitted onto the object's own surface; its name and a callback are then kept so the same
 * load can refill the surface after a loss. Blits and fills that find memory lost restore
 * everything through the display layer and try once more. Text needs SetFont first, which holds a
 * device context until ReleaseFont.
 */
#include "engine/graphics/surface.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/graphics/display.h"
#include "engine/objects/nocase.h"
#include "platform/bytes/bitmap_file.h"
#include "platform/codepage/codepage.h"
#include "platform/kernel/format.h"
#include "platform/kernel/heap.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// Head of the doubly linked list of live objects. The links change without a lock, so objects have
// to be made and destroyed on one thread.
IDDSurface* g_surface_list = nullptr;

// Null while there is no display context, so the creation methods test the result before they use
// it.
IDirectDraw7* DirectDraw() {
  DDContext* dd = DD_GetContext();
  return dd ? dd->ddraw : nullptr;
}

// Counts the zero bits below a channel's mask: 0xF800 gives 11, 0x07E0 gives 5. A zero mask gives
// 0, because the loop tests the mask itself before looking for a set bit.
int LowestBit(DWORD mask) {
  int shift = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The bitmap of a ".bmp" file, checked against the file's size: the headers, the colour table
// and the pixel rows must all lie inside it.
struct BitmapFile {
  std::vector<BYTE> info;  // BITMAPINFOHEADER, masks and colour table, aligned
  // Points into the file's own buffer, so that buffer must stay allocated for as long as these
  // rows are read.
  const BYTE* bits = nullptr;
};

// Turns a file in memory into the header block and pixel pointer that CreateDIBitmap takes. Only
// the header, masks and colours are copied. False means the file was refused, and out is then left
// as it was.
bool ParseBitmapFile(const BYTE* file, DWORD size, BitmapFile& out) {
  platform::BitmapFile parsed;
  if (!platform::ReadBitmapFile(platform::ByteReader(file, size), parsed)) return false;
  const platform::DibHeader& d = parsed.dib;
  // Smaller than GDI's bounds: the loader's pictures are one plane and at most 16384 a side,
  // and a colour count beyond what the bits index is a broken file.
  if (d.planes != 1 || d.width > 16384 || d.rows > 16384) return false;
  // At 4 bits a pixel can name 16 colours, so a count of 17 is refused; at 8 bits the limit is
  // 256.
  if (d.bit_count <= 8 && d.colours_used > (1u << d.bit_count)) return false;
  // Rebuilt with a plain 40-byte header in front of the masks and colours.
  const size_t masks = d.bitfields() ? 12 : 0;
  // An 8-bit picture with 256 colours takes 40 + 0 + 1024 + 16 = 1080 bytes. The zero fill also
  // covers the bytes after the table.
  out.info.assign(40 + masks + size_t{d.colours} * 4 + 16, 0);
  std::memcpy(out.info.data(), parsed.info, 40);
  // The file may carry a longer header, of which only the first 40 bytes were copied. The size
  // field has to say 40, or GDI would look for the colours further on than they now lie.
  out.info[0] = 40;
  out.info[1] = out.info[2] = out.info[3] = 0;
  // With a 40-byte header GDI expects the red, green and blue masks directly behind it, each
  // stored lowest byte first.
  for (size_t i = 0; i < 3 && masks; ++i)
    for (size_t k = 0; k < 4; ++k) out.info[40 + 4 * i + k] = static_cast<BYTE>(d.masks[i] >> (8 * k));
  if (d.colours) std::memcpy(out.info.data() + 40 + masks, d.table, size_t{d.colours} * 4);
  out.bits = parsed.bits;
  return true;
}

}  // namespace

// DirectDraw checks dwSize to tell which version of the structure it was given, so a description
// without it is rejected.
DDSURFACEDESC2 EmptySurfaceDesc() {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  return desc;
}

// Carries the masks over unchanged. The alpha mask is taken only when the format is flagged as
// having alpha, since the field has no meaning otherwise.
PixelLayout SurfaceFormat(const DDSURFACEDESC2& desc) {
  const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  PixelLayout f;
  f.bits = pf.dwRGBBitCount;
  f.r_mask = pf.dwRBitMask;
  f.g_mask = pf.dwGBitMask;
  f.b_mask = pf.dwBBitMask;
  f.a_mask = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
  return f;
}

// The size comes from the caller because the lock may cover just a part of the surface, while the
// description holds the whole surface's size. Rows are stepped by the lock's pitch, which can
// exceed width times bytes per pixel. The view is good only until the matching Unlock.
PixelView LockedPixels(const DDSURFACEDESC2& locked, int width, int height) {
  PixelView view;
  view.bits = static_cast<uint8_t*>(locked.lpSurface);
  view.width = width;
  view.height = height;
  view.pitch = locked.lPitch;
  view.format = SurfaceFormat(locked);
  return view;
}

// --- Lifetime ----------------------------------------------------------------------------------

IDDSurface::IDDSurface() {
  // New objects go in at the head, so no walk is needed and the newest is found first.
  next_ = g_surface_list;
  if (next_) next_->previous_ = this;
  g_surface_list = this;
}

// Only unlinks the object. The DirectDraw surface, the font and the edge map are given back by
// Release, so a plain delete suits only an object that holds none of them.
IDDSurface::~IDDSurface() {
  if (previous_)
    previous_->next_ = next_;
  else
    g_surface_list = next_;
  if (next_) next_->previous_ = previous_;
}

int IDDSurface::AddRef() { return ++refs_; }

// The order of the steps matters: ReleaseFont hands the device context back through surface_, so
// it has to run before ReleaseInterface clears that field. The object is gone after the last
// reference, so callers must drop their pointer.
int IDDSurface::Release() {
  --refs_;
  if (refs_ <= 0 || !surface_) {
    if (text_dc_) ReleaseFont();  // a held device context would keep the surface locked
    FreeAntiMap();
    ReleaseInterface();
    delete this;
  }
  return 0;
}

// Gives up this object's one reference and clears the field whatever count is left, so a surface
// shared with others lives on without this object. Does nothing harmful when no surface is held.
void IDDSurface::ReleaseInterface() {
  if (surface_ && surface_->Release() == 0) surface_ = nullptr;
  surface_ = nullptr;
}

// Raises neither the DirectDraw surface's count nor this object's own. An owner that keeps the
// surface takes it away again with DetachInterface before the object is released.
void IDDSurface::AttachInterface(IDirectDrawSurface7* surface, int width, int height) {
  surface_ = surface;
  width_ = width;
  height_ = height;
}

// An object without a surface answers as lost, whereas the calls below fail with E_FAIL.
HRESULT IDDSurface::IsLost() { return surface_ ? surface_->IsLost() : DDERR_SURFACELOST; }

HRESULT IDDSurface::GetDC(HDC* dc) { return surface_ ? surface_->GetDC(dc) : E_FAIL; }

HRESULT IDDSurface::ReleaseDC(HDC dc) { return surface_ ? surface_->ReleaseDC(dc) : E_FAIL; }

HRESULT IDDSurface::GetSurfaceDesc(DDSURFACEDESC2* desc) { return surface_ ? surface_->GetSurfaceDesc(desc) : E_FAIL; }

HRESULT IDDSurface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) {
  return surface_ ? surface_->Lock(rect, desc, flags, event) : E_FAIL;
}

HRESULT IDDSurface::Unlock(RECT* rect) { return surface_ ? surface_->Unlock(rect) : E_FAIL; }

// Replaces the earlier callback; null removes it, and Restore then brings back the memory without
// refilling it.
void IDDSurface::SetRestoreCallback(RestoreCallback callback, uintptr_t argument) {
  restore_callback_ = callback;
  restore_argument_ = argument;
}

// Only stores the colour. DrawText reads it at each call, so it may be changed while a font is
// held.
COLORREF IDDSurface::SetTextColor(COLORREF colour) {
  COLORREF previous = text_colour_;
  text_colour_ = colour;
  return previous;
}

int IDDSurface::SetTextMode(int mode) {
  int previous = back_mode_;
  back_mode_ = mode;
  return previous;
}

// --- Creation ----------------------------------------------------------------------------------

HRESULT IDDSurface::CreateSurface(DDSURFACEDESC2* desc) {
  // An object starts with a count of 0 and gets its first reference when it first receives a
  // surface. Replacing a held surface keeps the count, so existing holders stay valid.
  IDirectDraw7* ddraw = DirectDraw();
  if (!ddraw || !desc) return E_FAIL;
  bool had_surface = surface_ != nullptr;
  // The old surface goes before the new one is made, so a failure leaves the object with none.
  if (had_surface) ReleaseInterface();
  HRESULT hr = ddraw->CreateSurface(desc, &surface_, nullptr);
  if (FAILED(hr)) {
    surface_ = nullptr;
    return hr;
  }
  if (!had_surface) AddRef();
  width_ = static_cast<int>(desc->dwWidth);
  height_ = static_cast<int>(desc->dwHeight);
  // Without both size flags the description's numbers mean nothing, as for a primary surface that
  // takes the screen's size. The real size is then read back from the new surface.
  if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) {
    DDSURFACEDESC2 made = EmptySurfaceDesc();
    if (SUCCEEDED(surface_->GetSurfaceDesc(&made))) {
      width_ = static_cast<int>(made.dwWidth);
      height_ = static_cast<int>(made.dwHeight);
    }
  }
  return hr;
}

HRESULT IDDSurface::Create(int width, int height, DWORD caps) {
  if (!DirectDraw()) return E_FAIL;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  // A negative size becomes 0 here; cast directly, -1 would turn into 4294967295.
  desc.dwWidth = static_cast<DWORD>(std::max(width, 0));
  desc.dwHeight = static_cast<DWORD>(std::max(height, 0));
  desc.ddsCaps.dwCaps = caps;
  return CreateSurface(&desc);
}

// The new surface is made before the held one is dropped, so unlike in CreateSurface a failure
// leaves this object untouched. The size is copied, but the name, colour settings and restore
// callback are not.
HRESULT IDDSurface::DuplicateSurface(IDDSurface* original) {
  IDirectDraw7* ddraw = DirectDraw();
  if (!ddraw || !original || !original->surface_) return E_FAIL;
  IDirectDrawSurface7* duplicate = nullptr;
  HRESULT hr = ddraw->DuplicateSurface(original->surface_, &duplicate);
  if (FAILED(hr)) {
    WriteLog("%s:DuplicateSurface: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  // Like CreateSurface: a held surface gives way, and the count is kept.
  if (surface_)
    ReleaseInterface();
  else
    AddRef();
  surface_ = duplicate;
  width_ = original->width_;
  height_ = original->height_;
  return hr;
}

// Loads "#number" from the resources or a ".bmp" file through LoadFile. An object that already has
// a surface keeps it and has its picture replaced, which is how the restore callback refills lost
// memory; caps counts only when a surface has to be made. The name and callback are set at the
// very end, so a failed load leaves the earlier ones in place.
HRESULT IDDSurface::LoadBitmap(const char* name, DWORD caps) {
  static const char kOp[] = ":LoadBitmap:";
  if (!name) return E_FAIL;
  char copy[260];
  // Names are cut to 259 characters. strncpy fills the rest of the buffer with zeros, so all 260
  // bytes are defined when they are copied into name_ at the end.
  std::strncpy(copy, name, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  // The extension: from the last '.' that is a character of its own.
  const char* extension = nullptr;
  for (const char* p = copy; *p; p = CharNextA(p))
    if (*p == '.') extension = p;
  bool resource = copy[0] == '#';
  if (!resource && !(extension && CompareNoCase(extension, ".bmp") == 0)) return E_FAIL;

  HBITMAP bitmap = nullptr;
  if (resource) {
    // Asking for a DIB section keeps the picture's own colour table, which GetDIBColorTable can
    // read only from that kind of bitmap.
    bitmap = reinterpret_cast<HBITMAP>(LoadImageA(nullptr, copy, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) {
      WriteLog("%s%s \"%s\" open error.", kDDLib, kOp, copy);
      return E_FAIL;
    }
  } else {
    DWORD size = 0;
    BYTE* file = LoadFile(copy, &size, 0);
    if (!file) {
      WriteLog("%s%s \"%s\" open error.", kDDLib, kOp, copy);
      return E_FAIL;
    }
    BitmapFile parsed;
    if (!ParseBitmapFile(file, size, parsed)) {
      WriteLog("%s%s \"%s\" is not bitmap file.", kDDLib, kOp, copy);
      LocalFree(reinterpret_cast<HLOCAL>(file));
      return E_FAIL;
    }
    // The back buffer's device context makes CreateDIBitmap convert the picture to the display's
    // format.
    IDDSurface* back = DD_GetBackBuffer();
    HDC back_dc = nullptr;
    HRESULT hr = back ? back->GetDC(&back_dc) : E_FAIL;
    if (FAILED(hr)) {
      WriteLog("%s%s %s", kDDLib, kOp, GetErrorText(hr));
      LocalFree(reinterpret_cast<HLOCAL>(file));
      return E_FAIL;
    }
    auto* info = reinterpret_cast<BITMAPINFO*>(parsed.info.data());
    // The conversion reads the rows from the file's buffer, so the buffer is freed only
    // afterwards. The back buffer is handed back at once, because it stays locked while its device
    // context is out.
    bitmap = CreateDIBitmap(back_dc, &info->bmiHeader, CBM_INIT, parsed.bits, info, DIB_RGB_COLORS);
    back->ReleaseDC(back_dc);
    LocalFree(reinterpret_cast<HLOCAL>(file));
    if (!bitmap) {
      WriteLog("%s%s \"%s\" is not bitmap file.", kDDLib, kOp, copy);
      return E_FAIL;
    }
  }

  BITMAP bm;
  std::memset(&bm, 0, sizeof bm);
  GetObjectA(bitmap, sizeof bm, &bm);
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) {
    WriteLog("%s%s Can't create compatible DC.", kDDLib, kOp);
    DeleteObject(bitmap);
    return E_FAIL;
  }
  HBITMAP previous_bitmap = SelectObject(memory, bitmap);
  // GDI does not delete a bitmap that is still selected, so the old one is put back first. Each
  // way out after this point has to run this once.
  auto cleanup = [&] {
    SelectObject(memory, previous_bitmap);
    DeleteDC(memory);
    DeleteObject(bitmap);
  };

  HRESULT hr;
  if (!surface_) {
    hr = Create(bm.bmWidth, bm.bmHeight, caps);
    if (FAILED(hr)) {
      WriteLog("%s%s %s", kDDLib, kOp, GetErrorText(hr));
      cleanup();
      return hr;
    }
  }
  // The temporary surface takes this surface's pixel format, so GDI does the colour conversion
  // while drawing into it and the last blit is a plain copy between equal formats.
  DDSURFACEDESC2 own = EmptySurfaceDesc();
  surface_->GetSurfaceDesc(&own);
  DDSURFACEDESC2 staging_desc = EmptySurfaceDesc();
  staging_desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  staging_desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  staging_desc.dwWidth = static_cast<DWORD>(bm.bmWidth);
  staging_desc.dwHeight = static_cast<DWORD>(bm.bmHeight);
  staging_desc.ddpfPixelFormat = own.ddpfPixelFormat;
  IDirectDrawSurface7* staging = nullptr;
  hr = DirectDraw()->CreateSurface(&staging_desc, &staging, nullptr);
  if (FAILED(hr)) {
    WriteLog("%s%s %s", kDDLib, kOp, GetErrorText(hr));
    cleanup();
    return hr;
  }
  // Pixels of 8 bits are indexes, so both surfaces need the same palette for the copy to keep its
  // colours. Each SetPalette takes a reference of its own, so the local one is dropped.
  if (own.ddpfPixelFormat.dwRGBBitCount == 8) {
    RGBQUAD colours[256];
    std::memset(colours, 0, sizeof colours);
    UINT count = GetDIBColorTable(memory, 0, 256, colours);
    PALETTEENTRY entries[256];
    std::memset(entries, 0, sizeof entries);
    for (UINT i = 0; i < count && i < 256; ++i) entries[i] = {colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 0};
    IDirectDrawPalette* palette = nullptr;
    if (SUCCEEDED(DirectDraw()->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr))) {
      staging->SetPalette(palette);
      surface_->SetPalette(palette);
      palette->Release();
    }
  }
  HDC staging_dc = nullptr;
  hr = staging->GetDC(&staging_dc);
  if (FAILED(hr)) {
    WriteLog("%s%s %s", kDDLib, kOp, GetErrorText(hr));
    staging->Release();
    cleanup();
    return hr;
  }
  StretchBlt(staging_dc, 0, 0, bm.bmWidth, bm.bmHeight, memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
  cleanup();
  // The surface is locked until its device context is returned, and the blit from it would fail
  // before that.
  staging->ReleaseDC(staging_dc);
  // Whole surface to whole surface: a picture of another size than the held surface is stretched
  // to fit. DirectDraw is called directly here, so a loss during a restore does not start another
  // round of restoring.
  hr = surface_->Blt(nullptr, staging, nullptr, DDBLT_WAIT, nullptr);
  staging->Release();
  if (FAILED(hr)) {
    WriteLog("%s%s %s", kDDLib, kOp, GetErrorText(hr));
    return hr;
  }
  std::memcpy(name_, copy, sizeof name_);
  SetRestoreCallback(BitmapRestoreCallback, 0);
  return 0;
}

// Called from Restore with the surface's memory back but its contents undefined. LoadBitmap finds
// the surface present and only redraws it. Restore ignores the returned value.
int BitmapRestoreCallback(IDDSurface* surface, uintptr_t) {
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  surface->GetSurfaceDesc(&desc);
  char name[260];
  std::memcpy(name, surface->GetName(), sizeof name);
  surface->LoadBitmap(name, desc.ddsCaps.dwCaps);
  return 1;
}

// The next call overwrites the buffer, so the text must be used or copied before then; LoadBitmap
// copies it at once. The longest number gives 12 characters and a terminator, which fits in 16.
const char* ResourceName(int id) {
  static char buffer[16];
  wsprintfA(buffer, "#%d", id);
  return buffer;
}

IDDSurface* DD_GetSurfaceList() { return g_surface_list; }

// To find further matches, go on from the last match's GetNext(), but stop when that is null: a
// null start begins again at the head.
IDDSurface* DD_FindSurface(IDDSurface* start, const char* name) {
  if (!name) return nullptr;
  for (IDDSurface* s = start ? start : g_surface_list; s; s = s->GetNext())
    if (CompareNoCase(s->GetName(), name) == 0) return s;
  return nullptr;
}

HRESULT DD_CreateSurface(int width, int height, DWORD caps, IDDSurface** out) {
  if (!out) return E_FAIL;
  // The old pointer is read here, so callers must set it to null beforehand. A non-null one is
  // only logged and then overwritten; the object behind it is not released.
  if (*out) WriteLog("%s:DD_CreateSurface: This class is already created?(%s)", kDDLib, (*out)->GetName());
  auto* surface = new IDDSurface;
  HRESULT hr = surface->Create(width, height, caps);
  if (FAILED(hr)) {
    delete surface;
    *out = nullptr;
    return hr;
  }
  *out = surface;
  return hr;
}

HRESULT DD_LoadBitmap(const char* name, DWORD caps, IDDSurface** out) {
  if (!out) return E_FAIL;
  auto* surface = new IDDSurface;
  HRESULT hr = surface->LoadBitmap(name, caps);
  if (FAILED(hr)) {
    // LoadBitmap can fail after it has made the surface, and the destructor does not release it,
    // so this is done by hand. DD_CreateSurface needs no such step, since a failed Create leaves
    // no surface.
    surface->ReleaseInterface();
    delete surface;
    *out = nullptr;
    return hr;
  }
  *out = surface;
  return hr;
}

// On success the new object holds one reference, taken inside DuplicateSurface.
HRESULT DD_DuplicateSurface(IDDSurface* original, IDDSurface** out) {
  if (!out) return E_FAIL;
  auto* surface = new IDDSurface;
  HRESULT hr = surface->DuplicateSurface(original);
  if (FAILED(hr)) {
    delete surface;
    *out = nullptr;
    return hr;
  }
  *out = surface;
  return hr;
}

// --- Colour ------------------------------------------------------------------------------------

HRESULT IDDSurface::ColorMatch(DWORD* pixel, DWORD colour) {
  // Converts a colour with red in the lowest byte, then green, blue and alpha, to the surface's
  // pixel value. Formats without the RGB flag fail with E_FAIL and leave pixel unwritten.
  DDPIXELFORMAT format;
  std::memset(&format, 0, sizeof format);
  format.dwSize = sizeof format;
  HRESULT hr = surface_ ? surface_->GetPixelFormat(&format) : E_FAIL;
  if (FAILED(hr) || !(format.dwFlags & DDPF_RGB)) {
    WriteLog("%s:ColorMatch: %s", kDDLib, GetErrorText(FAILED(hr) ? hr : E_FAIL));
    return E_FAIL;
  }
  const DWORD masks[4] = {format.dwRBitMask, format.dwGBitMask, format.dwBBitMask,
                          (format.dwFlags & DDPF_ALPHAPIXELS) ? format.dwRGBAlphaBitMask : 0u};
  DWORD value = 0;
  for (int i = 0; i < 4; ++i) {
    if (!masks[i]) continue;
    int shift = LowestBit(masks[i]);
    DWORD byte = (colour >> (8 * i)) & 0xFF;
    // Scales 0..255 to the channel's range, rounding down. For a red mask of 0xF800 the range is
    // 31: 255 gives 31, 200 gives 24 and lands as 0xC000, and 8 gives 0. Different colours can
    // thus share one pixel value.
    value |= (byte * (masks[i] >> shift) / 255) << shift;
  }
  if (pixel) *pixel = value;
  return 0;
}

// Clears the top byte, so on a surface with alpha the pixel comes out with alpha 0.
HRESULT IDDSurface::ColorMatchRGB(DWORD* pixel, DWORD colour) { return ColorMatch(pixel, colour & 0x00FFFFFF); }

HRESULT IDDSurface::SetColorKey(DWORD colour) {
  DWORD pixel = 0;
  // A surface without RGB masks (a palette surface) has no pixel value for a colour: no key.
  HRESULT hr = ColorMatch(&pixel, colour);
  if (SUCCEEDED(hr)) {
    // Low and high are the same, so exactly one pixel value is transparent. The key belongs to
    // this surface as a blit source and works only in blits that ask for DDBLT_KEYSRC.
    DDCOLORKEY key = {pixel, pixel};
    hr = surface_->SetColorKey(DDCKEY_SRCBLT, &key);
  }
  if (FAILED(hr)) WriteLog("%s:SetColorKey: %s", kDDLib, GetErrorText(hr));
  return hr;
}

HRESULT IDDSurface::SetColorKeyRGB(DWORD colour) { return SetColorKey(colour & 0x00FFFFFF); }

// Gives the key as a pixel value in the surface's own format, not as the colour passed to
// SetColorKey.
HRESULT IDDSurface::GetColorKey(DWORD* pixel) {
  if (!surface_) return E_FAIL;
  DDCOLORKEY key = {0, 0};
  HRESULT hr = surface_->GetColorKey(DDCKEY_SRCBLT, &key);
  if (SUCCEEDED(hr) && pixel) *pixel = key.dwColorSpaceLowValue;
  return hr;
}

// --- Blits and fills ---------------------------------------------------------------------------

int IDDSurface::ClipBlit(int* x, int* y, RECT* r, DWORD mirror) {
  // Cuts a same-size blit to this surface, changing the position and source rectangle in place,
  // even when the answer is 0. With a 64-wide source at x = -10, the left edge moves to 10 and x
  // to 0, leaving 54 columns. In a mirrored blit the source's right side lands on the left, so
  // right drops to 54 instead.
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (FAILED(GetSurfaceDesc(&desc))) return 0;
  const int dw = static_cast<int>(desc.dwWidth);
  const int dh = static_cast<int>(desc.dwHeight);
  const bool mirror_x = (mirror & DDBLTFX_MIRRORLEFTRIGHT) != 0;
  const bool mirror_y = (mirror & DDBLTFX_MIRRORUPDOWN) != 0;
  if (*x < 0) {
    if (mirror_x)
      r->right += *x;
    else
      r->left -= *x;
    *x = 0;
  }
  if (*y < 0) {
    if (mirror_y)
      r->bottom += *y;
    else
      r->top -= *y;
    *y = 0;
  }
  // On a surface 640 wide, a source of 0..64 at x = 600 has room for 40 columns: right becomes 640
  // + 0 - 600 = 40. Mirrored, left becomes 64 + 600 - 640 = 24, which keeps columns 24 to 63. This
  // runs after the left cut and uses its results.
  if (*x + (r->right - r->left) > dw) {
    if (mirror_x)
      r->left = r->right + *x - dw;
    else
      r->right = dw + r->left - *x;
  }
  if (*y + (r->bottom - r->top) > dh) {
    if (mirror_y)
      r->top = r->bottom + *y - dh;
    else
      r->bottom = dh + r->top - *y;
  }
  // A rectangle that lay wholly outside has come out empty or inverted, and either counts as
  // nothing to draw.
  return (r->right > r->left && r->bottom > r->top) ? 1 : 0;
}

// Clips only when both rectangles are given and equal in size. Stretching blits and null
// rectangles go to DirectDraw as they are, because a cut on one side would need a scaled cut on
// the other.
HRESULT IDDSurface::Blt(RECT* dest_rect, IDDSurface* source, RECT* source_rect, DWORD flags, DDBLTFX* fx) {
  if (!surface_) return E_FAIL;
  RECT dest, src;
  RECT* dp = dest_rect;
  RECT* sp = source_rect;
  if (dest_rect && source_rect && dest_rect->right - dest_rect->left == source_rect->right - source_rect->left &&
      dest_rect->bottom - dest_rect->top == source_rect->bottom - source_rect->top) {
    int x = dest_rect->left, y = dest_rect->top;
    src = *source_rect;
    // Nothing visible is a success, not an error. The caller's rectangles stay unchanged, since
    // the clipping works on copies.
    if (!ClipBlit(&x, &y, &src, fx ? fx->dwDDFX : 0)) return 0;
    dest = {x, y, x + (src.right - src.left), y + (src.bottom - src.top)};
    dp = &dest;
    sp = &src;
  }
  IDirectDrawSurface7* from = source ? source->GetInterface() : nullptr;
  HRESULT hr = surface_->Blt(dp, from, sp, flags, fx);
  if (hr == DDERR_SURFACELOST) {
    // Restoring runs the callbacks, which may give a surface new contents or a new interface, so
    // the source's interface is fetched again. There is one retry, and its result is final.
    DD_RestoreAll();
    hr = surface_->Blt(dp, source ? source->GetInterface() : nullptr, sp, flags, fx);
  }
  if (FAILED(hr)) WriteLog("%s:Blt: %s", kDDLib, GetErrorText(hr));
  return hr;
}

// Translates the fast flags and goes through the ordinary Blt. A null rectangle means the whole
// source by its stored size. Without the wait flag a busy surface makes the call fail instead of
// waiting.
HRESULT IDDSurface::BltFast(int x, int y, IDDSurface* source, RECT* source_rect, DWORD fast_flags) {
  if (!surface_ || !source) return E_FAIL;
  DWORD flags = 0;
  if (fast_flags & DDBLTFAST_SRCCOLORKEY) flags |= DDBLT_KEYSRC;
  if (fast_flags & DDBLTFAST_DESTCOLORKEY) flags |= DDBLT_KEYDEST;
  if (fast_flags & DDBLTFAST_WAIT) flags |= DDBLT_WAIT;
  RECT src = source_rect ? *source_rect : RECT{0, 0, source->width_, source->height_};
  if (!ClipBlit(&x, &y, &src, 0)) return 0;
  RECT dest = {x, y, x + (src.right - src.left), y + (src.bottom - src.top)};
  HRESULT hr = surface_->Blt(&dest, source->GetInterface(), &src, flags, nullptr);
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = surface_->Blt(&dest, source->GetInterface(), &src, flags, nullptr);
  }
  if (FAILED(hr)) WriteLog("%s:BltFast: %s", kDDLib, GetErrorText(hr));
  return hr;
}

// Passes straight through for a bare DirectDraw source: no clipping, no restoring and no log
// entry.
HRESULT IDDSurface::BltSurface(RECT* dest_rect, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags,
                               DDBLTFX* fx) {
  return surface_ ? surface_->Blt(dest_rect, source, source_rect, flags, fx) : E_FAIL;
}

// A null rectangle fills the whole surface. The colour's top byte is ignored, and a rectangle that
// is empty after clamping returns 0 before the colour is looked at.
HRESULT IDDSurface::Fill(RECT* rect, DWORD colour) {
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  HRESULT hr = GetSurfaceDesc(&desc);
  if (FAILED(hr)) return hr;
  RECT r = {0, 0, static_cast<LONG>(desc.dwWidth), static_cast<LONG>(desc.dwHeight)};
  if (rect) {
    r.left = std::max<LONG>(rect->left, 0);
    r.top = std::max<LONG>(rect->top, 0);
    r.right = std::min<LONG>(rect->right, static_cast<LONG>(desc.dwWidth));
    r.bottom = std::min<LONG>(rect->bottom, static_cast<LONG>(desc.dwHeight));
  }
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  DWORD pixel = 0;
  hr = ColorMatchRGB(&pixel, colour);
  if (FAILED(hr)) return hr;
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = pixel;
  hr = surface_->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = surface_->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }
  if (FAILED(hr)) WriteLog("%s:Fill: %s", kDDLib, GetErrorText(hr));
  return hr;
}

// DirectDraw's Restore brings back memory but not the picture, so the callback redraws it. A
// surface created implicitly as part of a chain cannot be restored by itself; it is still
// refilled, though the error code is returned.
HRESULT IDDSurface::Restore() {
  if (!surface_) return E_FAIL;
  HRESULT hr = surface_->Restore();
  if (SUCCEEDED(hr) || hr == DDERR_IMPLICITLYCREATED) {
    if (restore_callback_) restore_callback_(this, restore_argument_);
  } else {
    WriteLog("%s:Restore: %s", kDDLib, GetErrorText(hr));
  }
  return hr;
}

// Puts a copy of the surface on the clipboard as a DIB: header, colour table at 8 bits or fewer,
// then the rows.
HRESULT IDDSurface::CaptureSurface() {
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  HRESULT hr = GetSurfaceDesc(&desc);
  if (FAILED(hr)) {
    WriteLog("%s:CaptureSurface: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  HDC dc = nullptr;
  hr = GetDC(&dc);
  if (FAILED(hr)) {
    WriteLog("%s:CaptureSurface: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  const int width = static_cast<int>(desc.dwWidth);
  const int height = static_cast<int>(desc.dwHeight);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HBITMAP previous = memory && bitmap ? SelectObject(memory, bitmap) : nullptr;
  if (memory && bitmap) BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  if (memory) {
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the rows are read.
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  BITMAP bm;
  std::memset(&bm, 0, sizeof bm);
  if (bitmap) GetObjectA(bitmap, sizeof bm, &bm);
  const int bits = bm.bmBitsPixel ? bm.bmBitsPixel : static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount);
  // DIB rows are padded to 4 bytes: 101 pixels of 24 bits are 303 bytes and take 304.
  const SIZE_T row = ((static_cast<SIZE_T>(width) * static_cast<SIZE_T>(bits) + 31) / 32) * 4;
  // A palette picture gets its colour table behind the header, so the block must hold it too.
  const SIZE_T table = bits <= 8 ? 256 * sizeof(RGBQUAD) : 0;
  HLOCAL block = bitmap ? LocalAlloc(LPTR, 44 + table + row * static_cast<SIZE_T>(height)) : nullptr;
  if (block) {
    auto* header = LocalPtr<BITMAPINFOHEADER>(block);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(bits);
    header->biCompression = BI_RGB;
    // Needs the surface's device context, so it runs before ReleaseDC.
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), LocalPtr<BYTE>(block) + sizeof(BITMAPINFOHEADER) + table,
              reinterpret_cast<BITMAPINFO*>(header), DIB_RGB_COLORS);
  }
  ReleaseDC(dc);
  if (bitmap) DeleteObject(bitmap);
  if (!block) return E_OUTOFMEMORY;
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    // Once SetClipboardData succeeds the system owns the block, and it must not be freed here; on
    // failure it is still ours.
    if (!SetClipboardData(CF_DIB, block)) LocalFree(block);
    CloseClipboard();
  } else {
    LocalFree(block);
  }
  return 0;
}

// --- Text --------------------------------------------------------------------------------------

HRESULT IDDSurface::SetFont(const LOGFONTA* font_template, int height) {
  if (!font_template) return E_FAIL;
  if (text_dc_) ReleaseFont();
  LOGFONTA font = *font_template;
  font.lfHeight = height;
  text_font_ = CreateFontIndirectA(&font);
  HRESULT hr = GetDC(&text_dc_);
  if (FAILED(hr)) {
    text_dc_ = nullptr;
    WriteLog("%s:SetFont: %s", kDDLib, GetErrorText(hr));
  }
  return hr;
}

// The font can be deleted because GetTextExtent and DrawText never leave it selected.
HRESULT IDDSurface::ReleaseFont() {
  if (!text_dc_) return E_FAIL;
  HRESULT hr = ReleaseDC(text_dc_);
  text_dc_ = nullptr;
  if (text_font_) DeleteObject(text_font_);
  text_font_ = nullptr;
  if (FAILED(hr)) WriteLog("%s:SetFont: %s", kDDLib, GetErrorText(hr));
  return hr;
}

// Measures one line in the font from SetFont and fails when none is held. The earlier font is
// selected again so ReleaseFont can delete ours.
BOOL IDDSurface::GetTextExtent(const char* text, SIZE* size) {
  if (!text_dc_ || !text || !size) return FALSE;
  HFONT previous = SelectObject(text_dc_, text_font_);
  BOOL ok = GetTextExtentPoint32A(text_dc_, text, static_cast<int>(std::strlen(text)), size);
  SelectObject(text_dc_, previous);
  return ok;
}

int DrawText(IDDSurface* surface, int x, int y, const char* format, ...) {
  if (!surface || !format) return 0;
  char text[WSPRINTF_LIMIT];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  // Empty text counts as drawn, even when no font is set.
  if (!text[0]) return 1;
  HDC target = surface->GetTextDC();
  if (!target) {
    WriteLog("%s:DrawText: Select Font.", kDDLib);
    return 0;
  }
  HDC screen = ::win::GetDC(nullptr);
  if (!screen) return 0;
  HDC memory = CreateCompatibleDC(screen);
  if (!memory) {
    ReleaseDC(nullptr, screen);
    return 0;
  }
  ::win::SetTextColor(memory, surface->GetTextColorValue());
  SetBkColor(memory, surface->GetBackColorValue());
  SetBkMode(memory, surface->GetTextModeValue());
  // The font must be selected before measuring, as the extent sizes the bitmap.
  HFONT previous_font = SelectObject(memory, surface->GetTextFont());
  SIZE extent = {0, 0};
  int result = 0;
  GetTextExtentPoint32A(memory, text, static_cast<int>(std::strlen(text)), &extent);
  // The bitmap is made from the screen's context because a new memory context holds a monochrome
  // one, which would lose the colours.
  HBITMAP bitmap = extent.cx > 0 && extent.cy > 0 ? CreateCompatibleBitmap(screen, extent.cx, extent.cy) : nullptr;
  if (bitmap) {
    HBITMAP previous_bitmap = SelectObject(memory, bitmap);
    // Under the text, what is there already, so that a transparent background stays the picture.
    BitBlt(memory, 0, 0, extent.cx, extent.cy, target, x, y, SRCCOPY);
    TextOutA(memory, 0, 0, text, static_cast<int>(std::strlen(text)));
    BitBlt(target, x, y, extent.cx, extent.cy, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous_bitmap);
    DeleteObject(bitmap);
    result = 1;
  }
  SelectObject(memory, previous_font);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}
