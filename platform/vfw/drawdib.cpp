// DrawDib: a DIB drawn into a device context through GDI's StretchDIBits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/vfw/vfw.h"

namespace win {

struct HDRAWDIB__ {
  int unused = 0;
};

namespace {

std::mutex g_lock;
std::set<HDRAWDIB> g_handles;

bool Live(HDRAWDIB h) {
  std::lock_guard<std::mutex> l(g_lock);
  return h && g_handles.count(h);
}

// Bytes of the colour table (and masks) behind a header: where packed bits start.
size_t TableBytes(const BITMAPINFOHEADER& h) {
  if (h.biBitCount <= 8) {
    size_t most = size_t{1} << h.biBitCount;
    return 4 * (h.biClrUsed && h.biClrUsed < most ? h.biClrUsed : most);
  }
  if (h.biCompression == BI_BITFIELDS && h.biSize < 52) return 12;
  return 4 * static_cast<size_t>(h.biClrUsed);
}

}  // namespace

HDRAWDIB DrawDibOpen() {
  auto* h = new HDRAWDIB__();
  std::lock_guard<std::mutex> l(g_lock);
  g_handles.insert(h);
  return h;
}

BOOL DrawDibClose(HDRAWDIB hdd) {
  {
    std::lock_guard<std::mutex> l(g_lock);
    if (!hdd || !g_handles.erase(hdd)) return FALSE;
  }
  delete hdd;
  return TRUE;
}

BOOL DrawDibDraw(HDRAWDIB hdd, HDC hdc, int xDst, int yDst, int dxDst, int dyDst, LPBITMAPINFOHEADER lpbi,
                 LPVOID lpBits, int xSrc, int ySrc, int dxSrc, int dySrc, UINT wFlags) {
  if (!Live(hdd) || !hdc || !lpbi) return FALSE;
  if (wFlags & (DDF_UPDATE | DDF_BUFFER | DDF_ANIMATE | DDF_FULLSCREEN)) {
    std::fprintf(stderr, "DrawDibDraw: flags 0x%x are not offered\n", wFlags);
    return FALSE;
  }
  if (wFlags & DDF_DONTDRAW) return TRUE;
  BITMAPINFOHEADER h;
  std::memcpy(&h, lpbi, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0) return FALSE;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Callers hand over the stream's own size, negative for a top-down format: the size counts.
  if (dxSrc == -1) dxSrc = h.biWidth;
  if (dySrc == -1) dySrc = height;
  dxSrc = std::abs(dxSrc);
  dySrc = std::abs(dySrc);
  if (dxDst == -1) dxDst = dxSrc;
  if (dyDst == -1) dyDst = dySrc;
  if (dxSrc == 0 || dySrc == 0 || dxDst == 0 || dyDst == 0) return TRUE;
  const void* bits = lpBits ? lpBits : reinterpret_cast<const uint8_t*>(lpbi) + h.biSize + TableBytes(h);
  // The source rectangle counts from the picture's top; a bottom-up DIB's rows from its bottom.
  int y = h.biHeight < 0 ? ySrc : height - ySrc - dySrc;
  return StretchDIBits(hdc, xDst, yDst, dxDst, dyDst, xSrc, y, dxSrc, dySrc, bits,
                       reinterpret_cast<const BITMAPINFO*>(lpbi), DIB_RGB_COLORS, SRCCOPY) > 0
             ? TRUE
             : FALSE;
}

}  // namespace win
