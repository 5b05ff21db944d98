// Builders of DirectDraw things for tests: pixel formats, surface descriptions and surfaces of a
// DirectDraw object.
#pragma once

#include <gtest/gtest.h>

#include "platform/ddraw/ddraw.h"
#include "platform/pixels/pixels.h"

namespace testing_support {

inline win::DDPIXELFORMAT RgbFormat(win::DWORD bits, win::DWORD r, win::DWORD g, win::DWORD b, win::DWORD a = 0,
                                    win::DWORD extra_flags = 0) {
  win::DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = win::DDPF_RGB | (a ? win::DDPF_ALPHAPIXELS : 0) | extra_flags;
  pf.dwRGBBitCount = bits;
  pf.dwRBitMask = r;
  pf.dwGBitMask = g;
  pf.dwBBitMask = b;
  pf.dwRGBAlphaBitMask = a;
  return pf;
}
inline win::DDPIXELFORMAT Format565() { return RgbFormat(16, 0xF800, 0x07E0, 0x001F); }
inline win::DDPIXELFORMAT Format555() { return RgbFormat(16, 0x7C00, 0x03E0, 0x001F); }
inline win::DDPIXELFORMAT FormatX888() { return RgbFormat(32, 0xFF0000, 0xFF00, 0xFF); }
inline win::DDPIXELFORMAT FormatA888() { return RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); }
inline win::DDPIXELFORMAT FormatDuDv() {
  win::DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = win::DDPF_BUMPDUDV;
  pf.dwBumpBitCount = 16;
  pf.dwBumpDuBitMask = 0x00FF;
  pf.dwBumpDvBitMask = 0xFF00;
  return pf;
}
inline win::DDPIXELFORMAT FormatDepth(win::DWORD bits) {
  win::DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = win::DDPF_ZBUFFER;
  pf.dwZBufferBitDepth = bits;
  pf.dwZBitMask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return pf;
}

// The platform's reading of a DirectDraw pixel format (alpha only where the flags say so).
inline platform::PixelFormat PixelFormatOf(const win::DDPIXELFORMAT& pf) {
  return {pf.dwRGBBitCount, pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask,
          (pf.dwFlags & win::DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0};
}

// A description for CreateSurface: size and caps, and the pixel format when one is given.
inline win::DDSURFACEDESC2 SurfaceDesc(win::DWORD width, win::DWORD height, win::DWORD caps,
                                       const win::DDPIXELFORMAT* pf = nullptr) {
  win::DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = win::DDSD_CAPS | win::DDSD_WIDTH | win::DDSD_HEIGHT | (pf ? win::DDSD_PIXELFORMAT : 0);
  d.dwWidth = width;
  d.dwHeight = height;
  d.ddsCaps.dwCaps = caps;
  if (pf) d.ddpfPixelFormat = *pf;
  return d;
}

// An off-screen plain surface (or one of the given caps) of the DirectDraw object; the test
// fails when it cannot be made.
inline win::IDirectDrawSurface7* MakeSurface(win::IDirectDraw7* dd, win::DWORD width, win::DWORD height,
                                             const win::DDPIXELFORMAT* pf = nullptr,
                                             win::DWORD caps = win::DDSCAPS_OFFSCREENPLAIN) {
  win::DDSURFACEDESC2 d = SurfaceDesc(width, height, caps, pf);
  win::IDirectDrawSurface7* s = nullptr;
  EXPECT_EQ(dd->CreateSurface(&d, &s, nullptr), win::DD_OK);
  return s;
}

}  // namespace testing_support
