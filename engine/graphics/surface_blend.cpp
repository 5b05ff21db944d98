// IDDSurface's processor-drawn blends and the edge-map smoothing: the locking, clipping and
// restoring around the pixel loops of blitters.cpp and antimap.cpp.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/graphics/antimap.h"
#include "engine/graphics/blitters.h"
#include "engine/graphics/display.h"
#include "engine/graphics/surface.h"
#include "platform/kernel/heap.h"
#include "platform/win/using.h"

namespace {

bool IntersectWith(RECT& r, const RECT* with) {
  if (with) {
    r.left = std::max(r.left, with->left);
    r.top = std::max(r.top, with->top);
    r.right = std::min(r.right, with->right);
    r.bottom = std::min(r.bottom, with->bottom);
  }
  return r.right > r.left && r.bottom > r.top;
}

}  // namespace

// Locks with one restore of every lost surface and a second try.
HRESULT IDDSurface::LockRetried(RECT* rect, DDSURFACEDESC2* desc, DWORD flags) {
  HRESULT hr = Lock(rect, desc, flags, nullptr);
  // Only a lost surface earns the second try; any other error goes straight back, and so does
  // whatever the second try returns.
  if (hr == DDERR_SURFACELOST) {
    DD_RestoreAll();
    hr = Lock(rect, desc, flags, nullptr);
  }
  return hr;
}

// The processor blits' set-up: the source rectangle within the source surface, clipped to (x, y)
// on this one. S_FALSE when nothing is left to draw.
HRESULT IDDSurface::ClipBlitArea(int x, int y, IDDSurface* source, RECT* source_rect, DWORD mirror, BlitArea& area) {
  if (!source || !surface_ || !source->surface_) return E_FAIL;
  DDSURFACEDESC2 src_desc = EmptySurfaceDesc();
  DDSURFACEDESC2 dst_desc = EmptySurfaceDesc();
  if (FAILED(source->GetSurfaceDesc(&src_desc)) || FAILED(GetSurfaceDesc(&dst_desc))) return E_FAIL;
  area.src = {0, 0, static_cast<LONG>(src_desc.dwWidth), static_cast<LONG>(src_desc.dwHeight)};
  if (!IntersectWith(area.src, source_rect)) return S_FALSE;
  if (!ClipBlit(&x, &y, &area.src, mirror)) return S_FALSE;
  // The destination takes the clipped source's size, so nothing is scaled. A source left at 10..64
  // with x at 0 gives a destination of 0..54 across.
  area.dst = {x, y, x + (area.src.right - area.src.left), y + (area.src.bottom - area.src.top)};
  area.src_bits = src_desc.ddpfPixelFormat.dwRGBBitCount;
  area.dst_bits = dst_desc.ddpfPixelFormat.dwRGBBitCount;
  return S_OK;
}

// Locks the source for reading and this surface for writing; a failure is logged, and leaves
// neither locked.
HRESULT IDDSurface::LockBlitArea(const char* operation, IDDSurface* source, BlitArea& area, DDSURFACEDESC2& src_lock,
                                 DDSURFACEDESC2& dst_lock) {
  src_lock = EmptySurfaceDesc();
  HRESULT hr = source->LockRetried(&area.src, &src_lock, DDLOCK_WAIT | DDLOCK_READONLY);
  if (FAILED(hr)) {
    WriteLog("%s:%s: %s", kDDLib, operation, GetErrorText(hr));
    return hr;
  }
  dst_lock = EmptySurfaceDesc();
  hr = LockRetried(&area.dst, &dst_lock, DDLOCK_WAIT);
  if (FAILED(hr)) {
    // DirectDraw matches an unlock to the rectangle that was locked, so area.src must not change
    // in between.
    source->Unlock(&area.src);
    WriteLog("%s:%s: %s", kDDLib, operation, GetErrorText(hr));
  }
  return hr;
}

// Shared body of BltAlpha, BltAdd and BltSub: clips, checks the depths, fills a BlitBlock from
// both locks and runs the loop that kind selects. A blit that is drawn or wholly clipped away
// returns 0; a failed check or lock returns a negative result.
HRESULT IDDSurface::BlendBlit(BlendKind kind, const char* operation, int x, int y, IDDSurface* source,
                              RECT* source_rect, DDBLTFX* fx) {
  const DWORD mirror = fx ? fx->dwDDFX & (DDBLTFX_MIRRORLEFTRIGHT | DDBLTFX_MIRRORUPDOWN) : 0;
  BlitArea area;
  HRESULT hr = ClipBlitArea(x, y, source, source_rect, mirror, area);
  // S_FALSE is a success code, so FAILED lets it through and a blit with nothing visible reports
  // 0.
  if (hr != S_OK) return FAILED(hr) ? hr : 0;
  // Checked before the locks, so this return has nothing to unlock. Equal depths are needed
  // because the block carries a single format, the destination's, for both sides.
  if (area.dst_bits < 16 || area.dst_bits != area.src_bits) return E_FAIL;

  BlitBlock block;
  // The constant 0..255 becomes a weight of 1..256, and larger values are first cut to 255: 127
  // gives 128, while 255 and 900 give 256. Without fx the weight is 256 too.
  block.alpha = fx ? static_cast<int>(std::min<DWORD>(fx->dwAlphaSrcConst, 255)) + 1 : 256;
  block.mirror = mirror;
  if (kind == BlendKind::Alpha) {
    DWORD key = 0;
    block.keyed = SUCCEEDED(source->GetColorKey(&key));
    block.key = key;
  }
  DDSURFACEDESC2 src_lock, dst_lock;
  hr = LockBlitArea(operation, source, area, src_lock, dst_lock);
  if (FAILED(hr)) return hr;
  // Locking a rectangle makes lpSurface point at its top left pixel, so no offset for left and top
  // is added; the pitch is still that of the whole surface.
  block.src = static_cast<const uint8_t*>(src_lock.lpSurface);
  block.src_pitch = src_lock.lPitch;
  block.dst = static_cast<uint8_t*>(dst_lock.lpSurface);
  block.dst_pitch = dst_lock.lPitch;
  block.width = area.src.right - area.src.left;
  block.height = area.src.bottom - area.src.top;
  block.format = SurfaceFormat(dst_lock);
  switch (kind) {
    case BlendKind::Alpha: BltAlphaPixels(block); break;
    case BlendKind::Add: BltAddPixels(block); break;
    case BlendKind::Sub: BltSubPixels(block); break;
  }
  Unlock(&area.dst);
  source->Unlock(&area.src);
  return 0;
}

// Copies pixels unchanged, without key, mirror or blend. It shares the clipping and locking of
// BlendBlit but takes any depth of whole bytes, 8 bits included.
HRESULT IDDSurface::Transfer(int x, int y, IDDSurface* source, RECT* source_rect) {
  BlitArea area;
  HRESULT hr = ClipBlitArea(x, y, source, source_rect, 0, area);
  if (hr != S_OK) return FAILED(hr) ? hr : 0;
  // Rows are copied as bytes: both sides must lay their pixels out alike.
  if (area.dst_bits != area.src_bits || area.dst_bits == 0 || area.dst_bits % 8) return E_NOTIMPL;
  DDSURFACEDESC2 src_lock, dst_lock;
  hr = LockBlitArea("Transfer", source, area, src_lock, dst_lock);
  if (FAILED(hr)) return hr;
  // The bytes of the visible pixels, not the pitch: 10 pixels at 16 bits are 20 bytes. What lies
  // between there and the next row is outside the rectangle and must stay untouched.
  const size_t row = static_cast<size_t>(area.src.right - area.src.left) * (area.dst_bits / 8);
  const LONG rows = area.src.bottom - area.src.top;
  const auto* from = static_cast<const uint8_t*>(src_lock.lpSurface);
  auto* to = static_cast<uint8_t*>(dst_lock.lpSurface);
  // A duplicate shares its original's memory, so the two rectangles may overlap: rows are moved,
  // from the bottom up when the destination lies after the source.
  if (std::less<const uint8_t*>()(from, to)) {
    // In a copy shifted down by one row, going from the top would overwrite row 1 before it was
    // read. std::less orders even pointers into unrelated blocks, where a plain < promises
    // nothing, and memmove copes with an overlap inside one row.
    for (LONG r = rows - 1; r >= 0; --r) std::memmove(to + r * dst_lock.lPitch, from + r * src_lock.lPitch, row);
  } else {
    for (LONG r = 0; r < rows; ++r) std::memmove(to + r * dst_lock.lPitch, from + r * src_lock.lPitch, row);
  }
  Unlock(&area.dst);
  source->Unlock(&area.src);
  return 0;
}

HRESULT IDDSurface::BltAlpha(int x, int y, IDDSurface* source, RECT* source_rect, DDBLTFX* fx) {
  return BlendBlit(BlendKind::Alpha, "BltAlpha", x, y, source, source_rect, fx);
}

HRESULT IDDSurface::BltAdd(int x, int y, IDDSurface* source, RECT* source_rect, DDBLTFX* fx) {
  return BlendBlit(BlendKind::Add, "BltAdd", x, y, source, source_rect, fx);
}

HRESULT IDDSurface::BltSub(int x, int y, IDDSurface* source, RECT* source_rect, DDBLTFX* fx) {
  return BlendBlit(BlendKind::Sub, "BltSub", x, y, source, source_rect, fx);
}

// Shared body of FillAdd and FillSub. A null rect means the whole surface, and one that misses the
// surface counts as success.
HRESULT IDDSurface::BlendFill(bool add, const char* operation, RECT* rect, DWORD colour) {
  if (!surface_) return E_FAIL;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (FAILED(GetSurfaceDesc(&desc))) return E_FAIL;
  RECT r = {0, 0, static_cast<LONG>(desc.dwWidth), static_cast<LONG>(desc.dwHeight)};
  if (!IntersectWith(r, rect)) return 0;
  if (desc.ddpfPixelFormat.dwRGBBitCount < 16) return E_FAIL;
  DDSURFACEDESC2 locked = EmptySurfaceDesc();
  HRESULT hr = LockRetried(&r, &locked, DDLOCK_WAIT);
  if (FAILED(hr)) {
    WriteLog("%s:%s: %s", kDDLib, operation, GetErrorText(hr));
    return hr;
  }
  FillBlock block;
  block.dst = static_cast<uint8_t*>(locked.lpSurface);
  block.pitch = locked.lPitch;
  block.width = r.right - r.left;
  block.height = r.bottom - r.top;
  block.format = SurfaceFormat(locked);
  block.colour = colour;
  if (add)
    FillAddPixels(block);
  else
    FillSubPixels(block);
  // Unlike the blits, a fill passes a failed unlock on to its caller, although the pixels have
  // been written by then.
  hr = Unlock(&r);
  if (FAILED(hr)) WriteLog("%s:%s: %s", kDDLib, operation, GetErrorText(hr));
  return hr;
}

HRESULT IDDSurface::FillAdd(RECT* rect, DWORD colour) { return BlendFill(true, "FillAdd", rect, colour); }

HRESULT IDDSurface::FillSub(RECT* rect, DWORD colour) { return BlendFill(false, "FillSub", rect, colour); }

// --- Edge maps ---------------------------------------------------------------------------------

HRESULT IDDSurface::CreateAntiMap() {
  if (!surface_) return E_FAIL;
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (FAILED(GetSurfaceDesc(&desc))) return E_FAIL;
  if (desc.ddpfPixelFormat.dwRGBBitCount < 16) return E_FAIL;
  DDSURFACEDESC2 locked = EmptySurfaceDesc();
  HRESULT hr = Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
  if (FAILED(hr)) {
    WriteLog("%s:CreateAntiMap: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  // The map's size is known only once it is built, so it grows in a vector and is then copied into
  // a LocalAlloc block, the kind FreeAntiMap releases.
  std::vector<uint8_t> map;
  bool built = BuildAntiMap(LockedPixels(locked, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight)), &map);
  Unlock(nullptr);
  // A positive 1 is not caught by FAILED(), so callers must test for nonzero. The surface is
  // already unlocked, and an earlier map is still in place.
  if (!built) return 1;
  if (anti_map_) {
    WriteLog("%s:IDDSurface: A class was CreateAntiMap without release antimap", kDDLib);
    FreeAntiMap();
  }
  // Any old map has gone by now, so a failed allocation leaves the surface without one.
  HLOCAL block = LocalAlloc(LMEM_FIXED, map.size());
  if (!block) return 1;
  std::memcpy(LocalPtr<BYTE>(block), map.data(), map.size());
  anti_map_ = LocalPtr<BYTE>(block);
  anti_map_size_ = static_cast<DWORD>(map.size());
  return 0;
}

HRESULT IDDSurface::LoadAntiMap(const char* path) {
  DWORD size = 0;
  BYTE* data = LoadFile(path, &size, 0);
  // An earlier map is dropped only after the load has succeeded. The buffer then belongs to this
  // surface, and FreeAntiMap hands it to LocalFree.
  if (!data) return E_FAIL;
  FreeAntiMap();
  anti_map_ = data;
  anti_map_size_ = size;
  return 0;
}

void IDDSurface::FreeAntiMap() {
  if (anti_map_) LocalFree(reinterpret_cast<HLOCAL>(anti_map_));
  anti_map_ = nullptr;
  anti_map_size_ = 0;
}

HRESULT IDDSurface::BltAnti(int x, int y, IDDSurface* source, RECT* source_rect) {
  if (!source || !source->anti_map_) return 1;
  if (!surface_ || !source->surface_) return E_FAIL;
  DDSURFACEDESC2 src_desc = EmptySurfaceDesc();
  DDSURFACEDESC2 dst_desc = EmptySurfaceDesc();
  if (FAILED(source->GetSurfaceDesc(&src_desc)) || FAILED(GetSurfaceDesc(&dst_desc))) return E_FAIL;
  RECT src = {0, 0, static_cast<LONG>(src_desc.dwWidth), static_cast<LONG>(src_desc.dwHeight)};
  if (!IntersectWith(src, source_rect)) return 0;
  if (!ClipBlit(&x, &y, &src, 0)) return 0;
  const DWORD bits = dst_desc.ddpfPixelFormat.dwRGBBitCount;
  if (bits < 16 || bits != src_desc.ddpfPixelFormat.dwRGBBitCount) return E_FAIL;
  // The trim works on copies and only its verdict counts: false means nothing remains to smooth.
  // BlendAntiMap below is given the untrimmed src, x and y.
  RECT trimmed = src;
  int tx = x, ty = y;
  if (!TrimAntiEdges(static_cast<int>(dst_desc.dwWidth), static_cast<int>(dst_desc.dwHeight), &tx, &ty, &trimmed))
    return 0;
  // The partners lie one pixel around the block, so both surfaces are locked whole.
  DDSURFACEDESC2 src_lock = EmptySurfaceDesc();
  HRESULT hr = source->LockRetried(nullptr, &src_lock, DDLOCK_WAIT | DDLOCK_READONLY);
  if (FAILED(hr)) {
    WriteLog("%s:BltAnti: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  DDSURFACEDESC2 dst_lock = EmptySurfaceDesc();
  hr = LockRetried(nullptr, &dst_lock, DDLOCK_WAIT);
  if (FAILED(hr)) {
    source->Unlock(nullptr);
    WriteLog("%s:BltAnti: %s", kDDLib, GetErrorText(hr));
    return hr;
  }
  BlendAntiMap(source->anti_map_, source->anti_map_size_,
               LockedPixels(src_lock, static_cast<int>(src_desc.dwWidth), static_cast<int>(src_desc.dwHeight)), src,
               LockedPixels(dst_lock, static_cast<int>(dst_desc.dwWidth), static_cast<int>(dst_desc.dwHeight)), x, y);
  Unlock(nullptr);
  source->Unlock(nullptr);
  return 0;
}
