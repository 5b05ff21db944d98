/*
 * Copies pixels out of buffers and surfaces into pictures that own their memory, so a test can
 * compare them after the surface has changed or gone. The readers of surface pixels lock, wrap the
 * locked memory with LockedPixels, take what they need and unlock, and nothing keeps a pointer
 * into that memory.
 */
#include "tests/support/picture.h"

#include "engine/graphics/surface.h"
#include "platform/ddraw/ddraw.h"
#include "tests/support/pixel_views.h"

namespace testing_support {

Picture::Picture(int width, int height, platform::PixelFormat format) : image_(width, height, format) {}

Picture Picture::Copy(const platform::PixelBuffer& pixels) {
  if (!pixels.Valid()) return Picture();
  Picture copy(pixels.width, pixels.height, pixels.format);
  if (pixels.format.IsIndexed() && pixels.palette)
    copy.image_.palette().assign(pixels.palette, pixels.palette + 256);
  // Rows go one at a time because the two pitches may differ: at 3 pixels of 2 bytes, 6 bytes are
  // copied whatever padding follows.
  const size_t row_bytes = static_cast<size_t>(pixels.width) * pixels.format.BytesPerPixel();
  for (int y = 0; y < pixels.height; ++y)
    std::copy(pixels.Row(y), pixels.Row(y) + row_bytes, copy.image_.view().Row(y));
  return copy;
}

Picture Picture::Of(win::IDirectDrawSurface7* surface) {
  if (!surface) return Picture();
  win::DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (win::FAILED(surface->Lock(nullptr, &desc, win::DDLOCK_WAIT, nullptr))) return Picture();
  // Has to finish before Unlock, after which lpSurface may no longer be valid.
  Picture copy = Copy(LockedPixels(desc, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight)));
  surface->Unlock(nullptr);
  return copy;
}

Picture Picture::Of(IDDSurface* surface) { return surface ? Of(surface->GetInterface()) : Picture(); }

void Picture::Fill(const std::function<uint32_t(int x, int y)>& pixel) {
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) SetPixel(x, y, pixel(x, y));
}

Picture Picture::Converted(const platform::PixelFormat& to) const {
  Picture out(width(), height(), to);
  platform::CopyPixels(view(), 0, 0, width(), height(), out.view(), 0, 0);
  return out;
}

namespace {

uint32_t ReadThroughLock(IDDSurface* s, int x, int y, bool raw) {
  win::DDSURFACEDESC2 desc = EmptySurfaceDesc();
  if (win::FAILED(s->Lock(nullptr, &desc, win::DDLOCK_WAIT | win::DDLOCK_READONLY, nullptr))) return 0xDEADBEEF;
  platform::PixelBuffer view = LockedPixels(desc, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight));
  // raw keeps the stored value; otherwise the mask drops alpha, so 0xFF102030 comes back as
  // 0x102030.
  uint32_t v = raw ? view.ReadPixel(x, y) : view.ReadArgb(x, y) & 0xFFFFFF;
  s->Unlock(nullptr);
  return v;
}

}  // namespace

uint32_t SurfaceRgb(IDDSurface* surface, int x, int y) { return ReadThroughLock(surface, x, y, false); }
uint32_t SurfacePixel(IDDSurface* surface, int x, int y) { return ReadThroughLock(surface, x, y, true); }

win::DDPIXELFORMAT SurfacePixelFormat(IDDSurface* surface) {
  // Asks only for the description, so no Lock is needed.
  win::DDSURFACEDESC2 desc = EmptySurfaceDesc();
  surface->GetSurfaceDesc(&desc);
  return desc.ddpfPixelFormat;
}

}  // namespace testing_support
