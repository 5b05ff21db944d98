// Pixel memory shared by the layers that draw: DirectDraw surfaces, GDI bitmaps and device
// contexts, the 3D rasteriser and the frames handed to the backend. Not a Windows interface.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct PixelFormat {
  uint32_t bits = 32;  // 8 (palette), 16, 24 or 32
  uint32_t r_mask = 0x00FF0000;
  uint32_t g_mask = 0x0000FF00;
  uint32_t b_mask = 0x000000FF;
  uint32_t a_mask = 0;

  static PixelFormat Rgb565() { return {16, 0xF800, 0x07E0, 0x001F, 0}; }
  static PixelFormat Rgb555() { return {16, 0x7C00, 0x03E0, 0x001F, 0}; }
  static PixelFormat Rgb888() { return {24, 0xFF0000, 0x00FF00, 0x0000FF, 0}; }
  static PixelFormat Xrgb8888() { return {32, 0xFF0000, 0x00FF00, 0x0000FF, 0}; }
  static PixelFormat Argb8888() { return {32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}; }
  static PixelFormat Indexed8() { return {8, 0, 0, 0, 0}; }

  bool IsIndexed() const { return bits == 8; }
  uint32_t BytesPerPixel() const { return (bits + 7) / 8; }
  bool operator==(const PixelFormat& o) const {
    return bits == o.bits && r_mask == o.r_mask && g_mask == o.g_mask && b_mask == o.b_mask && a_mask == o.a_mask;
  }
  bool operator!=(const PixelFormat& o) const { return !(*this == o); }

  // A pixel value from 0xAARRGGBB (channels rounded to the field widths by truncation of the
  // low bits); and back, each field widened to 8 bits by repeating its top bits.
  uint32_t Pack(uint32_t argb) const;
  uint32_t Unpack(uint32_t pixel) const;
};

// A view of pixel memory: rows of pitch bytes, top row first. palette (256 entries, 0x00RRGGBB)
// belongs to indexed buffers.
struct PixelBuffer {
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelFormat format;
  const uint32_t* palette = nullptr;

  bool Valid() const { return bits && width > 0 && height > 0; }
  uint8_t* Row(int y) const { return bits + static_cast<intptr_t>(y) * pitch; }
  uint32_t ReadPixel(int x, int y) const;
  void WritePixel(int x, int y, uint32_t pixel) const;
  // Colours as 0xAARRGGBB (alpha 0xFF where the format has none).
  uint32_t ReadArgb(int x, int y) const;
  void WriteArgb(int x, int y, uint32_t argb) const;
};

// Pixel memory that owns its bytes (rows padded to 4 bytes).
class PixelImage {
 public:
  PixelImage() = default;
  PixelImage(int width, int height, PixelFormat format);
  PixelImage(const PixelImage& other);
  PixelImage& operator=(const PixelImage& other);
  PixelImage(PixelImage&&) = default;
  PixelImage& operator=(PixelImage&&) = default;

  const PixelBuffer& view() const { return view_; }
  PixelBuffer& view() { return view_; }
  std::vector<uint32_t>& palette() { return palette_; }
  int width() const { return view_.width; }
  int height() const { return view_.height; }

 private:
  void Rebind();
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> palette_;
  PixelBuffer view_;
};

// Copies a w × h block from (sx, sy) of src to (dx, dy) of dst, converting the format (an
// indexed destination takes the nearest palette entry). The block is clipped to both buffers.
void CopyPixels(const PixelBuffer& src, int sx, int sy, int w, int h, const PixelBuffer& dst, int dx, int dy);

// Nearest-neighbour stretch of the source rectangle onto the destination rectangle, converting
// the format; a negative width or height mirrors. Clipped to the destination.
void StretchPixels(const PixelBuffer& src, int sx, int sy, int sw, int sh, const PixelBuffer& dst, int dx, int dy,
                   int dw, int dh);

}  // namespace platform
