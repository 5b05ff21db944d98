// Locked surface memory as the engine's own pixel loops see it (the software blits, fills and
// the smoothed edges): the layout of one pixel, taken from the surface's DDPIXELFORMAT, and a
// view of rows of pixels.
#pragma once

#include <cstdint>

// bits is 16, 24 or 32 for the surfaces the loops draw on (8 for a palette surface, which they
// refuse); the masks count for 16-bit pixels, wider ones are blue, green, red from the lowest byte.
struct PixelLayout {
  uint32_t bits = 32;
  uint32_t r_mask = 0x00FF0000;
  uint32_t g_mask = 0x0000FF00;
  uint32_t b_mask = 0x000000FF;
  uint32_t a_mask = 0;

  static constexpr PixelLayout Rgb565() { return {16, 0xF800, 0x07E0, 0x001F, 0}; }
  static constexpr PixelLayout Rgb555() { return {16, 0x7C00, 0x03E0, 0x001F, 0}; }
  static constexpr PixelLayout Rgb888() { return {24, 0xFF0000, 0x00FF00, 0x0000FF, 0}; }
  static constexpr PixelLayout Xrgb8888() { return {32, 0xFF0000, 0x00FF00, 0x0000FF, 0}; }
  uint32_t BytesPerPixel() const { return (bits + 7) / 8; }
};

// Rows of pitch bytes, top row first.
struct PixelView {
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelLayout format;

  bool Valid() const { return bits && width > 0 && height > 0; }
  uint8_t* Row(int y) const { return bits + static_cast<intptr_t>(y) * pitch; }
};
