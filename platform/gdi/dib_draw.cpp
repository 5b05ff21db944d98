// StretchDIBits and SetDIBitsToDevice: a DIB in the caller's memory drawn onto a DC. The DIB is
// seen through a pixel DC (converted first when it has a colour table) and drawn by StretchBlt,
// so every raster operation and DC kind behaves as with a bitmap source.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gdi/objects.h"
#include "platform/gdi/surface_dc.h"

namespace win {

using namespace gdi::detail;

namespace {

constexpr int kMaxSide = 32768;
constexpr uint64_t kMaxBytes = 256ull << 20;

// The DIB's pixels as a top-row-first view; `rows` of the DIB starting at stored row `first`.
struct DibView {
  platform::PixelBuffer view;
  platform::PixelImage converted;  // for DIBs with a colour table
  int height = 0;                  // of the whole DIB
  bool top_down = false;
};

bool ValidMasks(uint32_t r, uint32_t g, uint32_t b) { return r && g && b && !(r & g) && !(r & b) && !(g & b); }

// Views the stored rows [first, first + rows) of the DIB described by info, whose bits start
// with row `first`. False for headers GDI does not draw.
bool ViewDib(const BITMAPINFO* info, const void* bits, int first, int rows, DibView& out) {
  if (!info || !bits) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, info, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024) return false;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxSide || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  int width = h.biWidth;
  out.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  out.top_down = h.biHeight < 0;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  size_t stride = ((static_cast<size_t>(width) * static_cast<size_t>(bpp) + 31) / 32) * 4;
  if (rows <= 0 || first < 0 || stride * static_cast<size_t>(rows) > kMaxBytes) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(info);
  platform::PixelFormat format;
  if (h.biCompression == BI_BITFIELDS) {
    if (bpp != 16 && bpp != 32) return false;
    uint32_t m[3];
    std::memcpy(m, base + (h.biSize >= 52 ? 40 : h.biSize), sizeof m);
    if (!ValidMasks(m[0], m[1], m[2])) return false;
    format = platform::PixelFormat{static_cast<uint32_t>(bpp), m[0], m[1], m[2], 0};
  } else if (h.biCompression == BI_RGB) {
    if (bpp == 16) format = platform::PixelFormat::Rgb555();
    if (bpp == 24) format = platform::PixelFormat::Rgb888();
    if (bpp == 32) format = platform::PixelFormat::Xrgb8888();
  } else {
    return false;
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
    int most = 1 << bpp;
    int colours = h.biClrUsed && static_cast<int>(h.biClrUsed) < most ? static_cast<int>(h.biClrUsed) : most;
    uint32_t palette[256] = {};
    for (int i = 0; i < colours; ++i) {
      const uint8_t* q = base + h.biSize + 4 * i;
      palette[i] = (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
    }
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
  if (cLines == 0 || w > static_cast<DWORD>(kMaxSide) || h > static_cast<DWORD>(kMaxSide) ||
      StartScan > static_cast<UINT>(kMaxSide) || cLines > static_cast<UINT>(kMaxSide))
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
