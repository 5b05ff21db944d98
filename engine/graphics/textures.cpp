/*
 * Turns ".bmp" files and bitmap resources into Direct3D textures, and derives a du/dv bump map
 * from such a texture. The device's format enumeration has to fill the format table first, since
 * loads pick their surface format from it. D3D_LoadTexture looks for the name among existing
 * surfaces before making a new one; LoadTextureSurface then reads the picture's size and depth,
 * creates the surface and loads the pixels. The restore callback runs that same routine again, so
 * the name is all it needs to rebuild a surface.
 */
#include "engine/graphics/textures.h"

#include <cstdlib>
#include <cstring>

#include "engine/files/loader.h"
#include "engine/files/log.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/objects/nocase.h"
#include "platform/bytes/bitmap_file.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/heap.h"
#include "platform/user/user.h"
#include "platform/win/using.h"

namespace {

// A BITMAPFILEHEADER and a BITMAPINFOHEADER are all a texture needs to know before it is loaded.
constexpr DWORD kHeaderRead = 58;
// As the bitmap loader bounds its pictures.
constexpr int kLargestSide = 16384;

bool IsAlphaFreeRgb(const DDPIXELFORMAT& f) {
  return (f.dwFlags & DDPF_RGB) && !(f.dwFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA));
}

bool OnSoftwareDevice() {
  D3DContext* d3d = D3D_GetContext();
  return d3d && GuidEquals(&d3d->desc.deviceGUID, &IID_IDirect3DRGBDevice);
}

void LogOpenError(const char* name) { WriteLog("%s%s \"%s\" open error.", kD3DLib, ":LoadTexture:", name); }

void LogNotSupported(const char* name) {
  WriteLog("%s::LoadTextureSurface: \"%s\" is not supported.", kD3DLib, name);
}

// Width, height and bits per pixel of the picture, from the resource's bitmap or the file's
// headers. False (logged) when it cannot be read.
bool ReadPictureSize(const char* name, bool resource, int& width, int& height, int& bits) {
  if (resource) {
    // LR_CREATEDIBSECTION keeps the resource's own bit depth; without it the bitmap would be
    // converted to the display's, and bits would no longer describe the picture.
    auto bitmap = reinterpret_cast<HBITMAP>(LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) {
      LogOpenError(name);
      return false;
    }
    BITMAP bm;
    std::memset(&bm, 0, sizeof bm);
    GetObjectA(bitmap, sizeof bm, &bm);
    DeleteObject(bitmap);
    width = bm.bmWidth;
    height = bm.bmHeight;
    bits = bm.bmBitsPixel;
    return true;
  }
  DWORD size = 0;
  BYTE* file = LoadFile(name, &size, kHeaderRead);
  if (!file) {
    LogOpenError(name);
    return false;
  }
  // The fields alone: the colour table and the pixels lie beyond the bytes read.
  platform::ByteReader info = platform::ByteReader(file, size).From(platform::kBitmapFileHeaderSize);
  platform::DibHeader header;
  platform::ReadDibFields(info, header);
  bool readable = info.ok();
  if (readable) {
    width = header.width;
    // A top-down bitmap stores its height negative.
    height = header.height == INT32_MIN ? 0 : std::abs(header.height);
    bits = header.bit_count;
    // The magnitude of INT32_MIN does not fit an int, so such a height was turned into 0 above and
    // is refused here with the other sizes out of range.
    readable = width > 0 && width <= kLargestSide && height > 0 && height <= kLargestSide;
  }
  LocalFree(reinterpret_cast<HLOCAL>(file));
  if (!readable) LogOpenError(name);
  return readable;
}

// Locks the whole surface, trying again for as long as it is reported to be still drawing. Each
// round starts from a fresh description, and any other error, a lost surface among them, ends the
// loop.
HRESULT LockWaiting(IDDSurface* surface, DDSURFACEDESC2* desc) {
  HRESULT hr;
  do {
    *desc = EmptySurfaceDesc();
    hr = surface->Lock(nullptr, desc, DDLOCK_WAIT, nullptr);
  } while (hr == DDERR_WASSTILLDRAWING);
  return hr;
}

}  // namespace

int CountBits(DWORD mask) {
  int n = 0;
  // mask & (mask - 1) clears the lowest set bit, so the loop runs once per set bit: five times for
  // 0xF800.
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// --- Formats -------------------------------------------------------------------------------------

HRESULT EnumTextureFormatCallback(LPDDPIXELFORMAT format, LPVOID context) {
  TextureFormatTable& table = D3D_TextureFormatTable();
  // The table holds 32; a format beyond them is neither stored nor chosen.
  if (!format || table.count >= kMaxTextureFormats) return D3DENUMRET_OK;
  // A format is stored before it is judged, so those unfit as the default, such as ones with
  // alpha, still have their place in the table.
  const int index = table.count++;
  table.formats[index] = *format;
  const DDPIXELFORMAT& f = *format;
  if (!IsAlphaFreeRgb(f) || f.dwRGBBitCount <= 7) return D3DENUMRET_OK;
  if (f.dwRGBBitCount == 8 && !(f.dwFlags & DDPF_PALETTEINDEXED8)) return D3DENUMRET_OK;
  const int bpp = context ? *static_cast<const int*>(context) : 0;
  const int bits = static_cast<int>(f.dwRGBBitCount);
  const int rg = CountBits(f.dwRBitMask) + CountBits(f.dwGBitMask);
  bool make = false;
  if (table.default_index < 0) {
    make = true;
  } else {
    const int current = static_cast<int>(table.formats[table.default_index].dwRGBBitCount);
    // Three ways to displace the default: having the display's depth where the default has not;
    // having that depth with more red and green bits; or, with no exact match so far, being a
    // closer deeper format. On a 16-bit display 565 (rg 11) replaces 555 (rg 10), and 24 bits (8
    // too many) replaces 32 (16 too many).
    make = (bits == bpp && current != bpp) || (bits == bpp && current == bpp && table.default_rg < rg) ||
           (table.default_rg == 0 && bits > bpp && (bits - bpp) < (current - bpp));
  }
  if (make) {
    table.default_index = index;
    if (bits == bpp) table.default_rg = rg;
  }
  return D3DENUMRET_OK;
}

int NearestTextureFormat(int picture_bits) {
  const TextureFormatTable& table = D3D_TextureFormatTable();
  int best = 9999;
  int chosen = -1;
  // Pictures of up to 8 bits skip the search and take the default format.
  if (picture_bits > 8) {
    for (int i = 0; i < table.count; ++i) {
      const DDPIXELFORMAT& f = table.formats[i];
      if (!IsAlphaFreeRgb(f) || f.dwRGBBitCount <= 8) continue;
      // Counts the bits that carry colour, not the pixel's size. For a 32-bit picture, 888 in 24
      // bits and 888 in 32 bits both give -8; if the 32-bit one comes second it still wins the
      // tie, because its depth equals the picture's.
      const int distance = CountBits(f.dwRBitMask) + CountBits(f.dwGBitMask) + CountBits(f.dwBBitMask) - picture_bits;
      const int size = std::abs(distance), best_size = std::abs(best);
      // On a tie the picture's own depth wins, then more bits over fewer.
      if (size < best_size ||
          (size == best_size && chosen >= 0 &&
           (static_cast<int>(f.dwRGBBitCount) == picture_bits || distance > best))) {
        best = distance;
        chosen = i;
      }
    }
  }
  return chosen >= 0 ? chosen : table.default_index;
}

// --- Loading -------------------------------------------------------------------------------------

HRESULT LoadTextureSurface(IDDSurface* surface, const char* name) {
  if (!surface || !name) return E_FAIL;
  char copy[260];
  // strncpy writes no terminator when the name fills the buffer, so the last byte is set by hand;
  // longer names are cut to 259 characters.
  std::strncpy(copy, name, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  const bool resource = copy[0] == '#';
  const char* extension = std::strrchr(copy, '.');
  if (!resource && !(extension && CompareNoCase(extension, ".bmp") == 0)) {
    LogNotSupported(copy);
    return E_FAIL;
  }
  int width = 0, height = 0, bits = 0;
  if (!ReadPictureSize(copy, resource, width, height, bits)) return E_FAIL;

  const int format = NearestTextureFormat(bits);
  if (format < 0) {  // no format on offer: no surface can be made
    LogNotSupported(copy);
    return E_FAIL;
  }
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(width);
  desc.dwHeight = static_cast<DWORD>(height);
  desc.ddpfPixelFormat = D3D_TextureFormatTable().formats[format];
  desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  // The software rasteriser needs its textures in system memory, and Direct3D's texture management
  // cannot be combined with that flag, so a surface gets one or the other.
  if (OnSoftwareDevice())
    desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
  else
    desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
  HRESULT hr = surface->CreateSurface(&desc);
  if (FAILED(hr)) return hr;
  hr = surface->LoadBitmap(copy, desc.ddsCaps.dwCaps);
  if (FAILED(hr)) return hr;
  if (!surface->GetInterface()) {
    LogNotSupported(copy);
    return E_FAIL;
  }
  return 0;
}

int TextureRestoreCallback(IDDSurface* surface, uintptr_t) {
  // A surface without a name has nothing to be loaded from and is passed over. The name is copied
  // out so that the reload does not depend on the surface being rebuilt; the copy takes 260 bytes,
  // so GetName must point to a buffer at least that long.
  if (surface && surface->GetName()[0]) {
    char name[260];
    std::memcpy(name, surface->GetName(), sizeof name);
    LoadTextureSurface(surface, name);
  }
  return 1;
}

HRESULT D3D_LoadTexture(const char* name, IDDSurface** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  // An empty name would find every surface that was only created.
  if (name && name[0]) {
    if (IDDSurface* found = DD_FindSurface(nullptr, name)) {
      found->AddRef();
      *out = found;
      return 0;
    }
  }
  auto* surface = new IDDSurface;
  *out = surface;
  HRESULT hr = LoadTextureSurface(surface, name ? name : "");
  if (SUCCEEDED(hr)) surface->SetRestoreCallback(TextureRestoreCallback, 0);
  return hr;
}

// --- Bump map ------------------------------------------------------------------------------------

HRESULT D3D_LoadEnvBump(const char* name, IDDSurface** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  IDDSurface* source = nullptr;
  HRESULT hr = D3D_LoadTexture(name, &source);
  if (FAILED(hr)) {
    if (source) source->Release();  // the empty surface of the failed load
    return hr;
  }
  DDSURFACEDESC2 desc = EmptySurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_TEXTURESTAGE;
  desc.dwWidth = static_cast<DWORD>(source->GetWidth());
  desc.dwHeight = static_cast<DWORD>(source->GetHeight());
  desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
  desc.dwTextureStage = 0;
  int count = 0;
  const DDPIXELFORMAT* formats = D3D_GetTextureFormats(&count);
  // The flags must match exactly, so formats that carry luminance beside du and dv are passed
  // over. If none fits, the pixel format stays as EmptySurfaceDesc left it, and the bit count test
  // after the locks keeps a surface of another layout from being written.
  for (int i = 0; i < count; ++i) {
    if (formats[i].dwFlags == DDPF_BUMPDUDV && formats[i].dwBumpBitCount == 16) {
      desc.ddpfPixelFormat = formats[i];
      break;
    }
  }
  auto* bump = new IDDSurface;
  hr = bump->CreateSurface(&desc);
  if (FAILED(hr)) {
    delete bump;
    source->Release();
    WriteLog("%s:D3D_LoadEnvBump: %s", kD3DLib, GetErrorText(hr));
    return 0;
  }

  DDSURFACEDESC2 from, to;
  hr = LockWaiting(source, &from);
  if (SUCCEEDED(hr)) {
    hr = LockWaiting(bump, &to);
    if (FAILED(hr)) source->Unlock(nullptr);
  }
  if (SUCCEEDED(hr)) {
    // The source is read by its own pitch and pixel size; the height is each pixel's lowest byte.
    const int step = static_cast<int>(from.ddpfPixelFormat.dwRGBBitCount / 8);
    if (step < 1 || to.ddpfPixelFormat.dwBumpBitCount != 16) {
      hr = DDERR_INVALIDPIXELFORMAT;
    } else {
      // Only the area that both surfaces have is walked, so neither is read or written past its
      // edge.
      const int width = static_cast<int>(from.dwWidth < to.dwWidth ? from.dwWidth : to.dwWidth);
      const int height = static_cast<int>(from.dwHeight < to.dwHeight ? from.dwHeight : to.dwHeight);
      const auto* src = static_cast<const BYTE*>(from.lpSurface);
      auto* dst = static_cast<BYTE*>(to.lpSurface);
      auto h = [&](int x, int y) { return static_cast<int>(src[static_cast<ptrdiff_t>(y) * from.lPitch + x * step]); };
      for (int y = 0; y < height; ++y) {
        // The last row and the last column are compared with themselves, which gives 0 and keeps
        // the reads inside the picture.
        const int below = y + 1 < height ? y + 1 : y;
        BYTE* row = dst + static_cast<ptrdiff_t>(y) * to.lPitch;
        for (int x = 0; x < width; ++x) {
          const int right = x + 1 < width ? x + 1 : x;
          // Two signed bytes per pixel, du first. A height of 100 here and 103 to the right give
          // -3, stored as 0xFD.
          row[2 * x] = static_cast<BYTE>(static_cast<int8_t>(h(x, y) - h(right, y)));
          row[2 * x + 1] = static_cast<BYTE>(static_cast<int8_t>(h(x, y) - h(x, below)));
        }
      }
    }
    bump->Unlock(nullptr);
    source->Unlock(nullptr);
  }
  // The bump map holds its own pixels, so the texture's reference is given up on success and
  // failure alike.
  source->Release();
  if (FAILED(hr)) {
    bump->Release();
    WriteLog("%s:D3D_LoadEnvBump: %s", kD3DLib, GetErrorText(hr));
    return 0;
  }
  *out = bump;
  return 0;
}
