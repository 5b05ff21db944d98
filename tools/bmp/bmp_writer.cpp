#include "tools/bmp/bmp_writer.h"

namespace tools {

namespace {
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Write(int width, int height, int bits, const std::vector<uint32_t>& palette,
                  const std::function<uint32_t(int, int)>& pixel, bool top_down) {
  const uint32_t row = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  const uint32_t table = static_cast<uint32_t>(palette.size()) * 4;
  const uint32_t offset = 14 + 40 + table;
  std::string s;
  s += "BM";
  Put32(s, offset + row * static_cast<uint32_t>(height));
  Put32(s, 0);
  Put32(s, offset);
  Put32(s, 40);
  Put32(s, static_cast<uint32_t>(width));
  Put32(s, static_cast<uint32_t>(top_down ? -height : height));
  Put16(s, 1);
  Put16(s, static_cast<uint32_t>(bits));
  Put32(s, 0);  // BI_RGB
  Put32(s, row * static_cast<uint32_t>(height));
  Put32(s, 2835);
  Put32(s, 2835);
  Put32(s, static_cast<uint32_t>(palette.size()));
  Put32(s, 0);
  for (uint32_t c : palette) Put32(s, c & 0xFFFFFF);  // RGBQUAD: blue, green, red, 0
  for (int r = 0; r < height; ++r) {
    int y = top_down ? r : height - 1 - r;
    std::string line;
    for (int x = 0; x < width; ++x) {
      uint32_t v = pixel(x, y);
      if (bits == 8) {
        line.push_back(static_cast<char>(v & 0xFF));
      } else {
        line.push_back(static_cast<char>(v & 0xFF));
        line.push_back(static_cast<char>((v >> 8) & 0xFF));
        line.push_back(static_cast<char>((v >> 16) & 0xFF));
      }
    }
    line.resize(row, '\0');
    s += line;
  }
  return s;
}
}  // namespace

std::string WriteBmp24(int width, int height, const std::function<uint32_t(int, int)>& colour, bool top_down) {
  return Write(width, height, 24, {}, colour, top_down);
}

std::string WriteBmp8(int width, int height, const std::vector<uint32_t>& palette_rgb,
                      const std::function<uint32_t(int, int)>& index, bool top_down) {
  std::vector<uint32_t> palette = palette_rgb;
  palette.resize(256, 0);
  return Write(width, height, 8, palette, index, top_down);
}

}  // namespace tools
