/*
 * Both public functions pass through one routine that writes the headers, the colour table and
 * then the pixels, asking the callback for each pixel in file order. The callback's y counts from
 * the top of the picture in either row order, so callers need not care which is chosen.
 */
#include "tools/bmp/bmp_writer.h"

#include "tools/bytes/byte_writer.h"

namespace tools {

namespace {

std::string Write(int width, int height, int bits, const std::vector<uint32_t>& palette,
                  const std::function<uint32_t(int, int)>& pixel, bool top_down) {
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16,
  // which is 15 bytes of colour and 1 of padding.
  const uint32_t row = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  const uint32_t table = static_cast<uint32_t>(palette.size()) * 4;
  const uint32_t offset = 14 + 40 + table;
  ByteWriter s;
  s.Bytes("BM").U32(offset + row * static_cast<uint32_t>(height)).U32(0).U32(offset);
  s.U32(40).I32(width).I32(top_down ? -height : height).U16(1).U16(static_cast<uint32_t>(bits));
  s.U32(0);  // BI_RGB
  s.U32(row * static_cast<uint32_t>(height)).U32(2835).U32(2835).U32(static_cast<uint32_t>(palette.size())).U32(0);
  for (uint32_t c : palette) s.U32(c & 0xFFFFFF);  // RGBQUAD: blue, green, red, 0
  for (int r = 0; r < height; ++r) {
    int y = top_down ? r : height - 1 - r;
    const size_t line = s.size();
    for (int x = 0; x < width; ++x) {
      uint32_t v = pixel(x, y);
      if (bits == 8)
        s.U8(v);
      else
        s.U8(v).U8(v >> 8).U8(v >> 16);
    }
    s.Pad(row - (s.size() - line));
  }
  return s.Take();
}
}  // namespace

std::string WriteBmp24(int width, int height, const std::function<uint32_t(int, int)>& colour, bool top_down) {
  return Write(width, height, 24, {}, colour, top_down);
}

std::string WriteBmp8(int width, int height, const std::vector<uint32_t>& palette_rgb,
                      const std::function<uint32_t(int, int)>& index, bool top_down) {
  std::vector<uint32_t> palette = palette_rgb;
  // A short palette is filled up with black and a long one cut, so the pixels start at 14 + 40 +
  // 1024 = 1078.
  palette.resize(256, 0);
  return Write(width, height, 8, palette, index, top_down);
}

}  // namespace tools
