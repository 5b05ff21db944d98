// One owning picture for tests: width × height pixels of one pixel format, copied from a pixel
// buffer, a headless frame, an engine surface or a DirectDraw surface, and read back as raw pixel
// values or as colours widened to 8-bit channels. Golden pictures (golden.h) compare these.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ddraw/ddraw.h"
#include "platform/pixels/pixels.h"

class IDDSurface;

namespace testing_support {

class Picture {
 public:
  Picture() = default;
  // Every pixel 0 (and for an indexed format, a palette of 256 blacks).
  Picture(int width, int height, platform::PixelFormat format = platform::PixelFormat::Xrgb8888());
  explicit Picture(platform::PixelImage image) : image_(std::move(image)) {}

  // Copies of what a picture shows now; an empty picture when it cannot be read (a failed Lock).
  static Picture Copy(const platform::PixelBuffer& pixels);
  static Picture Of(IDDSurface* surface);
  static Picture Of(win::IDirectDrawSurface7* surface);

  bool empty() const { return image_.width() <= 0 || image_.height() <= 0; }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  const platform::PixelFormat& format() const { return image_.view().format; }
  const platform::PixelBuffer& view() const { return image_.view(); }
  platform::PixelImage& image() { return image_; }

  // The pixel value as the format stores it.
  uint32_t Pixel(int x, int y) const { return image_.view().ReadPixel(x, y); }
  void SetPixel(int x, int y, uint32_t pixel) { image_.view().WritePixel(x, y, pixel); }
  // 0xAARRGGBB, each field widened to 8 bits by repeating its top bits (alpha 0xFF where the
  // format has none; an indexed pixel reads its palette entry).
  uint32_t Argb(int x, int y) const { return image_.view().ReadArgb(x, y); }
  uint32_t Rgb(int x, int y) const { return Argb(x, y) & 0xFFFFFF; }
  // Sets every pixel's value (as the format stores it) from pixel(x, y).
  void Fill(const std::function<uint32_t(int x, int y)>& pixel);
  // The same in the given format, colour by colour.
  Picture Converted(const platform::PixelFormat& format) const;

 private:
  platform::PixelImage image_;
};

// One pixel of an engine surface read through a Lock: its colour as 0x00RRGGBB, or its value as
// stored; 0xDEADBEEF when the surface cannot be locked.
uint32_t SurfaceRgb(IDDSurface* surface, int x, int y);
uint32_t SurfacePixel(IDDSurface* surface, int x, int y);
// The DirectDraw pixel format an engine surface was made with.
win::DDPIXELFORMAT SurfacePixelFormat(IDDSurface* surface);

}  // namespace testing_support
