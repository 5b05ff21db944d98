/*
 * Converts pixels between packed formats and 0xAARRGGBB, and builds block copies and
 * nearest-neighbour stretches on that conversion. Each channel mask alone gives a field's position
 * and width, so packing and unpacking need no table of formats. Indexed pixels take another path:
 * reading looks the colour up in the buffer's palette, writing searches that palette for the
 * closest entry. Single-pixel access checks no bounds, so the block operations clip or skip
 * coordinates before they call it. PixelImage owns its bytes and palette, and has to point its
 * view at them again after a copy.
 */
#include "platform/pixels/pixels.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// An empty mask is answered first because the loop would never meet a set bit. 0x07E0 gives 5.
int LowBit(uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Counts only the unbroken run of ones from the lowest set bit, so a field is expected to be
// contiguous. 0x07E0 gives 6.
int Width(uint32_t mask) {
  mask >>= LowBit(mask);
  int n = 0;
  while (mask & 1u) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// With mask 0x07E0, 255 drops two bits to become 63, then moves up five to give 0x07E0.
uint32_t PackChannel(uint32_t value8, uint32_t mask) {
  if (!mask) return 0;
  int width = Width(mask);
  uint32_t v = width >= 8 ? value8 << (width - 8) : value8 >> (8 - width);
  return (v << LowBit(mask)) & mask;
}

uint32_t UnpackChannel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int width = Width(mask);
  uint32_t v = (pixel & mask) >> LowBit(mask);
  if (width >= 8) return v >> (width - 8);
  // Widen by repeating the top bits: 31 of 5 bits becomes 255.
  uint32_t out = 0;
  // A non-empty mask has a width of at least 1, so this ends. For a 5-bit 16, two rounds give 528
  // in ten bits, and dropping the surplus two leaves 132.
  int filled = 0;
  while (filled < 8) {
    out = (out << width) | v;
    filled += width;
  }
  return out >> (filled - 8);
}

// Compares squared RGB distance, ignoring alpha. The strict comparison keeps the lowest index on a
// tie, and the palette must hold 256 entries.
uint32_t NearestPaletteIndex(const uint32_t* palette, uint32_t argb) {
  if (!palette) return 0;
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  uint32_t best = 0;
  int best_distance = 1 << 30;
  for (uint32_t i = 0; i < 256; ++i) {
    int pr = (palette[i] >> 16) & 0xFF, pg = (palette[i] >> 8) & 0xFF, pb = palette[i] & 0xFF;
    int d = (pr - r) * (pr - r) + (pg - g) * (pg - g) + (pb - b) * (pb - b);
    if (d < best_distance) {
      best_distance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace

uint32_t PixelFormat::Pack(uint32_t argb) const {
  return PackChannel((argb >> 16) & 0xFF, r_mask) | PackChannel((argb >> 8) & 0xFF, g_mask) |
         PackChannel(argb & 0xFF, b_mask) | PackChannel(argb >> 24, a_mask);
}

uint32_t PixelFormat::Unpack(uint32_t pixel) const {
  uint32_t a = a_mask ? UnpackChannel(pixel, a_mask) : 0xFF;
  return (a << 24) | (UnpackChannel(pixel, r_mask) << 16) | (UnpackChannel(pixel, g_mask) << 8) |
         UnpackChannel(pixel, b_mask);
}

// Assembles bytes lowest first, so the pixel needs no alignment. The top byte is widened to
// unsigned before its shift, since 0x80 or more would not fit a signed int.
uint32_t PixelBuffer::ReadPixel(int x, int y) const {
  const uint8_t* p = Row(y) + static_cast<intptr_t>(x) * format.BytesPerPixel();
  switch (format.bits) {
    case 8: return p[0];
    case 16: return static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 24: return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    default: return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
  }
}

void PixelBuffer::WritePixel(int x, int y, uint32_t pixel) const {
  uint8_t* p = Row(y) + static_cast<intptr_t>(x) * format.BytesPerPixel();
  switch (format.bits) {
    case 8: p[0] = static_cast<uint8_t>(pixel); break;
    case 16:
      p[0] = static_cast<uint8_t>(pixel);
      p[1] = static_cast<uint8_t>(pixel >> 8);
      break;
    case 24:
      p[0] = static_cast<uint8_t>(pixel);
      p[1] = static_cast<uint8_t>(pixel >> 8);
      p[2] = static_cast<uint8_t>(pixel >> 16);
      break;
    default:
      p[0] = static_cast<uint8_t>(pixel);
      p[1] = static_cast<uint8_t>(pixel >> 8);
      p[2] = static_cast<uint8_t>(pixel >> 16);
      p[3] = static_cast<uint8_t>(pixel >> 24);
  }
}

// The palette's top byte is masked off, so indexed pixels are always opaque; without a palette
// they read as black.
uint32_t PixelBuffer::ReadArgb(int x, int y) const {
  uint32_t pixel = ReadPixel(x, y);
  if (format.IsIndexed()) return 0xFF000000u | (palette ? palette[pixel & 0xFF] & 0xFFFFFF : 0);
  return format.Unpack(pixel);
}

void PixelBuffer::WriteArgb(int x, int y, uint32_t argb) const {
  if (format.IsIndexed()) {
    WritePixel(x, y, NearestPaletteIndex(palette, argb));
    return;
  }
  uint32_t pixel = format.Pack(argb);
  // The fourth byte of a 32-bit pixel without alpha keeps its value.
  if (format.bits == 32 && !format.a_mask) pixel |= ReadPixel(x, y) & 0xFF000000u;
  WritePixel(x, y, pixel);
}

PixelImage::PixelImage(int width, int height, PixelFormat format) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  view_.width = width;
  view_.height = height;
  view_.format = format;
  // Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, hence 12
  // bytes.
  view_.pitch = static_cast<int>(((static_cast<uint32_t>(width) * format.bits + 31) / 32) * 4);
  bytes_.assign(static_cast<size_t>(view_.pitch) * static_cast<size_t>(height), 0);
  if (format.IsIndexed()) palette_.assign(256, 0);
  Rebind();
}

PixelImage::PixelImage(const PixelImage& other) : bytes_(other.bytes_), palette_(other.palette_), view_(other.view_) {
  Rebind();
}

PixelImage& PixelImage::operator=(const PixelImage& other) {
  if (this != &other) {
    bytes_ = other.bytes_;
    palette_ = other.palette_;
    view_ = other.view_;
    Rebind();
  }
  return *this;
}

// A copied view still holds the other image's addresses until this runs. Empty storage becomes
// null, which makes Valid() false.
void PixelImage::Rebind() {
  view_.bits = bytes_.empty() ? nullptr : bytes_.data();
  view_.palette = palette_.empty() ? nullptr : palette_.data();
}

void CopyPixels(const PixelBuffer& src, int sx, int sy, int w, int h, const PixelBuffer& dst, int dx, int dy) {
  if (!src.Valid() || !dst.Valid()) return;
  // Clip against the source, then the destination.
  if (sx < 0) { w += sx; dx -= sx; sx = 0; }
  if (sy < 0) { h += sy; dy -= sy; sy = 0; }
  // This can only raise sx, so the source clip above still holds. Moving both origins together
  // keeps pixels paired: sx -3, dx 5, w 10 becomes 0, 8, 7.
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  w = std::min({w, src.width - sx, dst.width - dx});
  h = std::min({h, src.height - sy, dst.height - dy});
  if (w <= 0 || h <= 0) return;
  // Palettes are compared by address, so equal colours in separate arrays still go through
  // conversion.
  bool same = src.format == dst.format && (!src.format.IsIndexed() || src.palette == dst.palette);
  if (same) {
    size_t bytes = static_cast<size_t>(w) * src.format.BytesPerPixel();
    for (int y = 0; y < h; ++y)
      std::memmove(dst.Row(dy + y) + static_cast<size_t>(dx) * dst.format.BytesPerPixel(),
                   src.Row(sy + y) + static_cast<size_t>(sx) * src.format.BytesPerPixel(), bytes);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst.WriteArgb(dx + x, dy + y, src.ReadArgb(sx + x, sy + y));
}

void StretchPixels(const PixelBuffer& src, int sx, int sy, int sw, int sh, const PixelBuffer& dst, int dx, int dy,
                   int dw, int dh) {
  if (!src.Valid() || !dst.Valid() || sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  // Taken before the signs are normalised below; two negative extents cancel out.
  bool mirror_x = (sw < 0) != (dw < 0);
  bool mirror_y = (sh < 0) != (dh < 0);
  if (sw < 0) { sx += sw; sw = -sw; }
  if (sh < 0) { sy += sh; sh = -sh; }
  if (dw < 0) { dx += dw; dw = -dw; }
  if (dh < 0) { dy += dh; dh = -dh; }
  // Starting at -dy rather than moving dy keeps the scale tied to the full, unclipped height.
  for (int y = std::max(0, -dy); y < dh && dy + y < dst.height; ++y) {
    int64_t ty = mirror_y ? dh - 1 - y : y;
    // The 64-bit product cannot overflow. Two source rows over four give 0, 0, 1, 1, or 1, 1, 0, 0
    // when mirrored.
    int py = sy + static_cast<int>(ty * sh / dh);
    // Destination pixels whose source falls outside the buffer keep their old contents.
    if (py < 0 || py >= src.height) continue;
    for (int x = std::max(0, -dx); x < dw && dx + x < dst.width; ++x) {
      int64_t tx = mirror_x ? dw - 1 - x : x;
      int px = sx + static_cast<int>(tx * sw / dw);
      if (px < 0 || px >= src.width) continue;
      if (src.format == dst.format && !src.format.IsIndexed())
        dst.WritePixel(dx + x, dy + y, src.ReadPixel(px, py));
      else
        dst.WriteArgb(dx + x, dy + y, src.ReadArgb(px, py));
    }
  }
}

}  // namespace platform
