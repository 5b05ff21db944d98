// StretchDIBits and SetDIBitsToDevice: a DIB in the caller's memory drawn onto a DC. The DIB is
// seen through a pixel DC (converted first when it has a colour table) and drawn by StretchBlt,
// so every raster operation and DC kind behaves as with a bitmap source.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/bytes/bitmap_file.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/surface_dc.h"

namespace win {

using namespace gdi::detail;

namespace {

// The DIB's pixels as a top-row-first view; `rows` of the DIB starting at stored row `first`.
struct DibView {
  platform::PixelBuffer view;
  platform::PixelImage converted;  // for DIBs with a colour table
  int height = 0;                  // of the whole DIB
  bool top_down = false;
};

// Views the stored rows [first, first + rows) of the DIB described by info, whose bits start
// with row `first`. False for headers GDI does not draw.
bool ViewDib(const BITMAPINFO* info, const void* bits, int first, int rows, DibView& out) {
  if (!info || !bits) return false;
  platform::DibHeader h;
  if (!platform::ReadDibHeader(info, h)) return false;
  const int width = h.width;
  out.height = h.rows;
  out.top_down = h.top_down;
  const int bpp = h.bit_count;
  const size_t stride = h.stride;
  if (rows <= 0 || first < 0 || stride * static_cast<size_t>(rows) > platform::kDibLargestPixelBytes) return false;
  platform::PixelFormat format;
  if (h.bitfields()) {
    format = platform::PixelFormat{static_cast<uint32_t>(bpp), h.masks[0], h.masks[1], h.masks[2], 0};
  } else {
    if (bpp == 16) format = platform::PixelFormat::Rgb555();
    if (bpp == 24) format = platform::PixelFormat::Rgb888();
    if (bpp == 32) format = platform::PixelFormat::Xrgb8888();
  }
  auto* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
  platform::PixelBuffer stored;  // the given rows in stored order
  stored.bits = data;
  stored.width = width;
  stored.height = rows;
  stored.pitch = static_cast<int>(stride);
  if (bpp > 8) {
    stored.format = format;
    out.view = stored;
  } else {
    uint32_t palette[256] = {};
    for (uint32_t i = 0; i < h.colours; ++i) palette[i] = h.Colour(i);
    out.converted = platform::PixelImage(width, rows, platform::PixelFormat::Xrgb8888());
    const platform::PixelBuffer& c = out.converted.view();
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = data + static_cast<size_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        uint32_t index = bpp == 8 ? row[x]
                         : bpp == 4 ? (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu
                                    : (row[x >> 3] >> (7 - (x & 7))) & 1u;
        c.WriteArgb(x, y, 0xFF000000u | palette[index]);
      }
    }
    out.view = c;
  }
  if (!out.top_down) {
    // Bottom-up: the first stored row is the lowest on screen.
    out.view.bits += static_cast<intptr_t>(rows - 1) * out.view.pitch;
    out.view.pitch = -out.view.pitch;
  }
  return true;
}

// Draws rows [top, top + h) of the view (its own top-first rows) onto the DC.
BOOL DrawView(HDC hdc, int xDest, int yDest, int wDest, int hDest, const DibView& d, int xSrc, int top, int wSrc,
              int hSrc, DWORD rop) {
  HDC source = gdi::CreatePixelDC(d.view);
  if (!source) return FALSE;
  BOOL ok = StretchBlt(hdc, xDest, yDest, wDest, hDest, source, xSrc, top, wSrc, hSrc, rop);
  gdi::ReleasePixelDC(source);
  return ok;
}

}  // namespace

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (!GetDcObject(hdc)) return 0;
  if (iUsage != DIB_RGB_COLORS) {
    NotImplemented("StretchDIBits with DIB_PAL_COLORS");
    return 0;
  }
  int rows = 0;
  if (lpbmi) rows = std::abs(lpbmi->bmiHeader.biHeight);
  DibView d;
  if (!ViewDib(lpbmi, lpBits, 0, rows, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A bottom-up DIB's rectangle is measured from its bottom row.
  int top = d.top_down ? ySrc : d.height - ySrc - SrcHeight;
  if (!DrawView(hdc, xDest, yDest, DestWidth, DestHeight, d, xSrc, top, SrcWidth, SrcHeight, rop)) return 0;
  return std::abs(SrcHeight);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                      UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
  std::lock_guard<std::recursive_mutex> l(Lock());
  if (!GetDcObject(hdc)) return 0;
  if (ColorUse != DIB_RGB_COLORS) {
    NotImplemented("SetDIBitsToDevice with DIB_PAL_COLORS");
    return 0;
  }
  if (cLines == 0 || w > static_cast<DWORD>(platform::kDibLargestSide) || h > static_cast<DWORD>(platform::kDibLargestSide) ||
      StartScan > static_cast<UINT>(platform::kDibLargestSide) || cLines > static_cast<UINT>(platform::kDibLargestSide))
    return 0;
  DibView d;
  if (!ViewDib(lpbmi, lpvBits, static_cast<int>(StartScan), static_cast<int>(cLines), d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The source rows that are both in the rectangle and among the given lines, in stored-row numbers.
  int64_t lo = std::max<int64_t>(ySrc, StartScan);
  int64_t hi = std::min<int64_t>(static_cast<int64_t>(ySrc) + h, static_cast<int64_t>(StartScan) + cLines);
  if (hi > lo && w > 0) {
    int count = static_cast<int>(hi - lo);
    int top, y;
    if (d.top_down) {
      top = static_cast<int>(lo - StartScan);
      y = yDest + static_cast<int>(lo - ySrc);
    } else {
      top = static_cast<int>(static_cast<int64_t>(StartScan) + cLines - hi);
      y = yDest + static_cast<int>(static_cast<int64_t>(ySrc) + h - hi);
    }
    int width = static_cast<int>(w);
    if (!DrawView(hdc, xDest, y, width, count, d, xSrc, top, width, count, SRCCOPY)) return 0;
  }
  return static_cast<int>(cLines);
}

}  // namespace win
