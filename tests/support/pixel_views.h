// Pixel memory seen from both sides: the platform's view of what a surface Lock gave, for
// reading colours back in tests, and the engine's view of the platform's pictures, for handing
// them to the engine's pixel loops.
#pragma once

#include "engine/graphics/pixel_view.h"
#include "platform/ddraw/ddraw.h"
#include "platform/pixels/pixels.h"
#include "tests/support/surfaces.h"

namespace testing_support {

inline platform::PixelFormat LockedFormat(const win::DDSURFACEDESC2& desc) { return PixelFormatOf(desc.ddpfPixelFormat); }

inline platform::PixelBuffer LockedPixels(const win::DDSURFACEDESC2& locked, int width, int height) {
  platform::PixelBuffer view;
  view.bits = static_cast<uint8_t*>(locked.lpSurface);
  view.width = width;
  view.height = height;
  view.pitch = locked.lPitch;
  view.format = LockedFormat(locked);
  return view;
}

inline PixelView AsPixelView(const platform::PixelBuffer& b) {
  return {b.bits, b.width, b.height, b.pitch, {b.format.bits, b.format.r_mask, b.format.g_mask, b.format.b_mask, b.format.a_mask}};
}

}  // namespace testing_support
