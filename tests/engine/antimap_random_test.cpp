// The smoothing blend against the rule written out pixel by pixel, on random maps that hold any
// cell value (several side bits, every distance, cells at the picture's border) and random
// pixels with bits outside the colour masks, in the usual 16-bit layouts and in unusual ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/graphics/antimap.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Image {
  Image(int w, int h, const PixelLayout& f) : bytes(static_cast<size_t>(w) * h * (f.bits / 8)) {
    view.bits = bytes.data();
    view.width = w;
    view.height = h;
    view.pitch = w * static_cast<int>(f.bits / 8);
    view.format = f;
  }
  Image(const Image& o) : bytes(o.bytes), view(o.view) { view.bits = bytes.data(); }
  Image& operator=(const Image&) = delete;
  int Bpp() const { return static_cast<int>(view.format.bits / 8); }
  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, view.Row(y) + Bpp() * x, static_cast<size_t>(Bpp()));
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(view.Row(y) + Bpp() * x, &v, static_cast<size_t>(Bpp())); }
  Bytes bytes;
  PixelView view;
};

// The channels as (shift, width): 16-bit fields from the masks, otherwise the three low bytes.
std::vector<std::pair<int, int>> Fields(const PixelLayout& f) {
  if (f.bits != 16) return {{0, 8}, {8, 8}, {16, 8}};
  std::vector<std::pair<int, int>> out;
  for (uint32_t m : {f.r_mask, f.g_mask, f.b_mask}) {
    if (!m) continue;
    int s = 0, w = 0;
    while (!((m >> s) & 1)) ++s;
    while ((m >> (s + w)) & 1) ++w;
    out.push_back({s, w});
  }
  return out;
}

uint32_t Blend(const PixelLayout& f, bool vector, uint32_t base, const std::vector<uint32_t>& partners, int distance) {
  const int weights[4] = {0, 128, 64, 30};
  uint32_t out = 0;
  for (auto [shift, width] : Fields(f)) {
    auto field = [&](uint32_t v) { return static_cast<int>((v >> shift) & ((1u << width) - 1)); };
    int v;
    if (vector) {
      auto byte = [&](uint32_t px) { return field(px) << (8 - width); };
      const int n = partners.size() == 2 ? (byte(partners[0]) + byte(partners[1])) >> 1 : byte(partners[0]);
      const int w = weights[distance];
      v = (((byte(base) * (256 - w)) >> 8) + ((n * w) >> 8)) >> (8 - width);
    } else {
      v = partners.size() == 2 ? (field(partners[0]) >> 1) + (field(partners[1]) >> 1) : field(partners[0]);
      for (int i = 0; i < distance; ++i) v = (v >> 1) + (field(base) >> 1);
    }
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// The clipping and trimming of the call, then each cell of the block in map order: the first
// two side bits in the order left, right, above, below give the partners; a partner outside
// its surface, no side bit or a distance outside 1..3 leaves the cell alone.
void Reference(const Bytes& map, const Image& src, win::RECT r, Image& dst, int x, int y, bool vector) {
  const PixelLayout& f = dst.view.format;
  r.left = std::max<win::LONG>(r.left, 0);
  r.top = std::max<win::LONG>(r.top, 0);
  r.right = std::min<win::LONG>(r.right, src.view.width);
  r.bottom = std::min<win::LONG>(r.bottom, src.view.height);
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (x < 0) r.left -= x, x = 0;
  if (y < 0) r.top -= y, y = 0;
  if (x + (r.right - r.left) > dst.view.width) r.right = dst.view.width + r.left - x;
  if (y + (r.bottom - r.top) > dst.view.height) r.bottom = dst.view.height + r.top - y;
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (!TrimAntiEdges(dst.view.width, dst.view.height, &x, &y, &r)) return;
  size_t pos = 0;
  for (int row = 0; row < r.bottom; ++row) {
    int col = 0;
    for (; map[pos] != 0xFF; ++pos) {
      const uint8_t b = map[pos];
      if (b == 0x0F) {
        col += map[pos + 1] | map[pos + 2] << 8;
        pos += 2;
        continue;
      }
      if (b != 0 && row >= r.top && col >= r.left && col < r.right) {
        const int dx = x + col - static_cast<int>(r.left), dy = y + row - static_cast<int>(r.top);
        const bool opaque = b & 0x08;
        const Image& around = opaque ? dst : src;
        const int ax = opaque ? dx : col, ay = opaque ? dy : row;
        const int sides[4][3] = {{0x40, -1, 0}, {0x80, 1, 0}, {0x10, 0, -1}, {0x20, 0, 1}};
        std::vector<uint32_t> partners;
        bool outside = false;
        for (auto& s : sides) {
          if (!(b & s[0]) || partners.size() == 2) continue;
          const int px = ax + s[1], py = ay + s[2];
          if (px < 0 || py < 0 || px >= around.view.width || py >= around.view.height) {
            outside = true;
            break;
          }
          partners.push_back(around.Get(px, py));
        }
        const int distance = b & 7;
        if (!outside && !partners.empty() && distance >= 1 && distance <= 3) {
          const uint32_t base = opaque ? src.Get(col, row) : dst.Get(dx, dy);
          uint32_t v = Blend(f, vector, base, partners, distance);
          if (f.bits == 32) v |= dst.Get(dx, dy) & 0xFF000000;
          dst.Set(dx, dy, v);
        }
      }
      ++col;
    }
    ++pos;
  }
}

// A well-formed map of h rows over a picture w wide: cells of any value but the item bytes,
// single unmarked pixels and runs, now and then a row that ends early or runs past the width.
Bytes RandomMap(std::mt19937& rng, int w, int h) {
  Bytes map;
  for (int row = 0; row < h; ++row) {
    int col = 0;
    const int end = w - 2 + static_cast<int>(rng() % 4);
    while (col < end) {
      const unsigned pick = rng() % 8;
      if (pick < 4) {
        uint8_t cell;
        do cell = static_cast<uint8_t>(rng());
        while (cell == 0x00 || cell == 0x0F || cell == 0xFF);
        map.push_back(cell);
        ++col;
      } else if (pick < 6) {
        map.push_back(0x00);
        ++col;
      } else if (pick == 6) {
        const int n = 4 + static_cast<int>(rng() % 5);
        map.insert(map.end(), {0x0F, static_cast<uint8_t>(n), 0x00});
        col += n;
      } else if (rng() % 4 == 0) {
        break;
      }
    }
    map.push_back(0xFF);
  }
  return map;
}

TEST(AntiBlendRandom, EveryPathMatchesTheRuleOnRandomCellsAndPixels) {
  const PixelLayout formats[] = {
      PixelLayout::Rgb565(),
      PixelLayout::Rgb555(),
      {16, 0x001F, 0x07E0, 0xF800, 0},  // blue at the top
      {16, 0x0F00, 0x00F0, 0x000F, 0},  // 4 bits each
      {16, 0x0000, 0x03E0, 0x7C00, 0},  // one channel absent
      {16, 0x00FF, 0x0700, 0xF800, 0},  // a field of the full 8 bits
      PixelLayout::Rgb888(),
      PixelLayout::Xrgb8888(),
  };
  std::mt19937 rng(20);
  for (const PixelLayout& f : formats) {
    for (int round = 0; round < 40; ++round) {
      const int w = 3 + static_cast<int>(rng() % 14), h = 3 + static_cast<int>(rng() % 10);
      Image src(w, h, f);
      for (uint8_t& b : src.bytes) b = static_cast<uint8_t>(rng());
      const int dw = 2 + static_cast<int>(rng() % 20), dh = 2 + static_cast<int>(rng() % 14);
      Image dst0(dw, dh, f);
      for (uint8_t& b : dst0.bytes) b = static_cast<uint8_t>(rng());
      const Bytes map = RandomMap(rng, w, h);
      const win::RECT r = {static_cast<win::LONG>(rng() % 4) - 1, static_cast<win::LONG>(rng() % 4) - 1,
                           w + 1 - static_cast<win::LONG>(rng() % 4), h + 1 - static_cast<win::LONG>(rng() % 4)};
      const int x = static_cast<int>(rng() % (dw + 2)) - 2, y = static_cast<int>(rng() % (dh + 2)) - 2;
      for (BlitPath p : {BlitPath::Plain, BlitPath::Vector}) {
        const bool vector = p == BlitPath::Vector;
        Image want = dst0, got = dst0;
        Reference(map, src, r, want, x, y, vector);
        const Bytes exact(map);  // exactly sized, so that a read past the end is caught
        ASSERT_TRUE(BlendAntiMap(exact.data(), exact.size(), src.view, r, got.view, x, y, p));
        ASSERT_EQ(got.bytes, want.bytes) << f.bits << " bits, masks " << std::hex << f.r_mask << " " << f.g_mask << " "
                                         << f.b_mask << std::dec << ", round " << round << (vector ? " vector" : " plain");
      }
    }
  }
}

TEST(AntiBlendRandom, RefusesMasksThatAreNoRunOfAtMostEightBits) {
  Image a(4, 4, PixelLayout::Rgb565()), b(4, 4, PixelLayout::Rgb565());
  const Bytes map = {0xFF, 0x00, 0x41, 0xFF, 0xFF, 0xFF};
  for (const PixelLayout& f : {PixelLayout{16, 0xF801, 0x07E0, 0x001E, 0}, PixelLayout{16, 0xFF80, 0x0060, 0x001F, 0},
                               PixelLayout{16, 0x1F0000, 0x07E0, 0x001F, 0}}) {
    a.view.format = b.view.format = f;
    EXPECT_FALSE(BlendAntiMap(map.data(), map.size(), a.view, {0, 0, 4, 4}, b.view, 0, 0, BlitPath::Vector));
    EXPECT_FALSE(BlendAntiMap(map.data(), map.size(), a.view, {0, 0, 4, 4}, b.view, 0, 0, BlitPath::Plain));
  }
}

}  // namespace
