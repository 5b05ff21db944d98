#include "engine/graphics/antimap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr BlitPath kPaths[] = {BlitPath::Plain, BlitPath::Vector};

// A surface inside a frame of guard bytes; the view is what the code under test sees.
struct Surface {
  Surface(int w, int h, const PixelLayout& f, uint8_t fill = 0) {
    const int bpp = static_cast<int>(f.bits / 8);
    pitch = (w + 2) * bpp + 1;
    bytes.assign(static_cast<size_t>(pitch) * (h + 2), 0xC3);
    view.bits = bytes.data() + pitch + bpp;
    view.width = w;
    view.height = h;
    view.pitch = pitch;
    view.format = f;
    for (int y = 0; y < h; ++y) std::memset(view.Row(y), fill, static_cast<size_t>(w) * bpp);
  }
  Surface(const Surface& o) : pitch(o.pitch), bytes(o.bytes), view(o.view) {
    view.bits = bytes.data() + (o.view.bits - o.bytes.data());
  }
  Surface& operator=(const Surface&) = delete;
  uint32_t Get(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, view.Row(y) + view.format.BytesPerPixel() * x, view.format.BytesPerPixel());
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(view.Row(y) + view.format.BytesPerPixel() * x, &v, view.format.BytesPerPixel()); }
  int pitch;
  Bytes bytes;
  PixelView view;
};

// A picture from text rows: '#' opaque (white), anything else transparent (black).
Surface Picture(const std::vector<std::string>& rows, const PixelLayout& f = PixelLayout::Xrgb8888()) {
  Surface s(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), f);
  for (int y = 0; y < s.view.height; ++y)
    for (int x = 0; x < s.view.width; ++x)
      if (rows[y][x] == '#') s.Set(x, y, f.bits == 16 ? 0xFFFF : 0xFFFFFF);
  return s;
}

Bytes Build(const Surface& s) {
  Bytes map;
  EXPECT_TRUE(BuildAntiMap(s.view, &map));
  return map;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Gap(int n) {
  if (n > 3) return {0x0F, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
  return Bytes(static_cast<size_t>(n), 0x00);
}
const Bytes kEnd = {0xFF};

// A step in the outline: opaque where x < px on rows 3.., and x <= px on rows 4..; the inner
// corner is (px, 3).
Surface Step(int px) {
  std::vector<std::string> rows(8, std::string(static_cast<size_t>(px + 3), '.'));
  for (int y = 3; y < 8; ++y)
    for (int x = 0; x <= px; ++x)
      if (x < px || y >= 4) rows[y][x] = '#';
  return Picture(rows);
}

// --- Building -------------------------------------------------------------------------------------

TEST(AntiMap, SquareHasNoInnerCorner) {
  Surface s = Picture({"........", "........", "..####..", "..####..", "..####..", "..####..", "........", "........"});
  EXPECT_EQ(Build(s), Bytes(8, 0xFF));
}

TEST(AntiMap, StepMarksCornerAndArms) {
  // Corner (down and left opaque): 0x61. Down the opaque arm the right neighbour lies across:
  // 0x8A, 0x8B. Along the opaque arm to the left the pixel above lies across: 0x1A, 0x1B.
  // Runs of 3, 4, 255 and more before them.
  for (int px : {5, 6, 257, 258}) {
    Bytes want = Concat({kEnd, kEnd, kEnd, Gap(px - 2), {0x1B, 0x1A, 0x61}, kEnd, Gap(px), {0x8A}, kEnd, Gap(px), {0x8B},
                         kEnd, kEnd, kEnd});
    EXPECT_EQ(Build(Step(px)), want) << px;
  }
  EXPECT_EQ(Gap(3), (Bytes{0, 0, 0}));
  EXPECT_EQ(Gap(4), (Bytes{0x0F, 0x04, 0x00}));
  EXPECT_EQ(Gap(255), (Bytes{0x0F, 0xFF, 0x00}));
}

TEST(AntiMap, LShapeMarksTransparentArms) {
  // The transparent corner at (4,5) has opaque left and below: 0x61. Up its column the left
  // neighbour is opaque (0x42, 0x43); along its row the pixel below is (0x22, 0x23).
  Surface s = Picture({"..........", ".###......", ".###......", ".###......", ".###......", ".###......",
                       ".########.", ".########.", ".########.", ".........."});
  Bytes want = Concat({kEnd, kEnd, kEnd, Gap(4), {0x43}, kEnd, Gap(4), {0x42}, kEnd, Gap(4), {0x61, 0x22, 0x23}, kEnd,
                       kEnd, kEnd, kEnd, kEnd});
  EXPECT_EQ(Build(s), want);
}

TEST(AntiMap, OpaqueIsAnyNonZeroByteAndTheLastColumnStaysUnmarked) {
  // The same step in 16 bits with a pixel value of 0x0100 (only a high byte set); and a corner
  // whose rightward trace would reach the last column.
  Surface s16(8, 8, PixelLayout::Rgb565());
  Surface s32 = Step(5);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (s32.Get(x, y)) s16.Set(x, y, 0x0100);
  EXPECT_EQ(Build(s16), Build(s32));

  Surface edge = Picture({"....", "#...", "####", "####"});
  // Corner (1,1): left and below opaque; leftward (0,1) 0x1A, rightward (2,1) 0x22, and (3,1)
  // 0x23 dropped with the last column.
  EXPECT_EQ(Build(edge), Concat({kEnd, {0x1A, 0x61, 0x22}, kEnd, kEnd, kEnd}));
}

TEST(AntiMap, RefusesOtherDepths) {
  Surface s(4, 4, PixelLayout{8, 0, 0, 0, 0});
  Bytes map = {1, 2, 3};
  EXPECT_FALSE(BuildAntiMap(s.view, &map));
}

// --- Blending: the two forms written out -----------------------------------------------------------

struct Channels {
  std::vector<std::pair<int, int>> fields;  // shift, width; 24/32 bits: bytes
};
Channels ChannelsOf(const PixelLayout& f) {
  Channels c;
  if (f.bits != 16) {
    c.fields = {{0, 8}, {8, 8}, {16, 8}};
    return c;
  }
  for (uint32_t m : {f.r_mask, f.g_mask, f.b_mask}) {
    int s = 0, w = 0;
    while (!((m >> s) & 1)) ++s;
    while ((m >> (s + w)) & 1) ++w;
    c.fields.push_back({s, w});
  }
  return c;
}

uint32_t RefBlend(const PixelLayout& f, bool vector, uint32_t base, const std::vector<uint32_t>& partners, int distance) {
  const int weights[4] = {0, 128, 64, 30};
  uint32_t out = 0;
  for (auto [shift, width] : ChannelsOf(f).fields) {
    auto field = [&](uint32_t v) { return static_cast<int>((v >> shift) & ((1u << width) - 1)); };
    int v;
    if (vector) {
      auto byte = [&](uint32_t px) { return field(px) << (8 - width); };
      int n = partners.size() == 2 ? (byte(partners[0]) + byte(partners[1])) >> 1 : byte(partners[0]);
      int w = weights[distance];
      v = (((byte(base) * (256 - w)) >> 8) + ((n * w) >> 8)) >> (8 - width);
    } else {
      int n = partners.size() == 2 ? (field(partners[0]) >> 1) + (field(partners[1]) >> 1) : field(partners[0]);
      v = n;
      for (int i = 0; i < distance; ++i) v = (v >> 1) + (field(base) >> 1);
    }
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// Decodes a well-formed map into cells and blends them in order, as described.
void RefBlendMap(const Bytes& map, const Surface& src, const win::RECT& r, Surface& dst, int x, int y, bool vector) {
  const PixelLayout& f = dst.view.format;
  size_t pos = 0;
  for (int row = 0; row < src.view.height; ++row) {
    int col = 0;
    while (map[pos] != 0xFF) {
      uint8_t b = map[pos];
      if (b == 0x0F) {
        col += map[pos + 1] | map[pos + 2] << 8;
        pos += 3;
        continue;
      }
      ++pos;
      if (b != 0 && row >= r.top && row < r.bottom && col >= r.left && col < r.right) {
        const int dx = x + col - static_cast<int>(r.left), dy = y + row - static_cast<int>(r.top);
        const bool opaque = b & 0x08;
        std::vector<uint32_t> partners;
        const int offs[4][3] = {{0x40, -1, 0}, {0x80, 1, 0}, {0x10, 0, -1}, {0x20, 0, 1}};
        for (auto& o : offs)
          if (b & o[0]) partners.push_back(opaque ? dst.Get(dx + o[1], dy + o[2]) : src.Get(col + o[1], row + o[2]));
        uint32_t base = opaque ? src.Get(col, row) : dst.Get(dx, dy);
        uint32_t v = RefBlend(f, vector, base, partners, b & 7);
        if (f.bits == 32) v |= dst.Get(dx, dy) & 0xFF000000;
        dst.Set(dx, dy, v);
      }
      ++col;
    }
    ++pos;
  }
}

TEST(AntiBlend, WeightsByDistanceOverWhiteOnBlack) {
  // One transparent cell at (1,1) whose left neighbour in the picture is white; the base is
  // the black destination. The plain path halves: 1/2, 1/4, 1/8.
  struct Case {
    int distance;
    uint32_t vector, plain;
  };
  const Case cases[] = {{1, 127, 127}, {2, 63, 63}, {3, 29, 31}};
  for (const Case& c : cases) {
    for (BlitPath p : kPaths) {
      Surface src(3, 3, PixelLayout::Xrgb8888());
      src.Set(0, 1, 0xFFFFFF);
      Surface dst(5, 5, PixelLayout::Xrgb8888());
      dst.Set(2, 2, 0x5A000000);
      const Bytes map = {0xFF, 0x00, static_cast<uint8_t>(0x40 | c.distance), 0xFF, 0xFF};
      ASSERT_TRUE(BlendAntiMap(map.data(), map.size(), src.view, {0, 0, 3, 3}, dst.view, 1, 1, p));
      const uint32_t v = p == BlitPath::Vector ? c.vector : c.plain;
      EXPECT_EQ(dst.Get(2, 2), 0x5A000000 | v * 0x010101) << c.distance << (p == BlitPath::Vector ? " vector" : " plain");
    }
  }
}

TEST(AntiBlend, BothPathsMatchTheFormulasOnBuiltMaps) {
  const PixelLayout formats[] = {PixelLayout::Rgb565(), PixelLayout::Rgb555(), PixelLayout::Rgb888(),
                                 PixelLayout::Xrgb8888()};
  std::mt19937 rng(7);
  for (const PixelLayout& f : formats) {
    for (int round = 0; round < 6; ++round) {
      // Blobs of random colour on black, a random background, a random rectangle and point.
      const int w = 9 + round * 3, h = 8 + round;
      Surface src(w, h, f);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (rng() % 3) src.Set(x, y, (rng() | 1) & (f.bits == 16 ? 0xFFFF : 0xFFFFFFFF));
      Bytes map = Build(src);
      Surface dst0(w + 4, h + 4, f);
      for (int y = 0; y < h + 4; ++y)
        for (int x = 0; x < w + 4; ++x) dst0.Set(x, y, rng());
      win::RECT r = {static_cast<win::LONG>(rng() % 3), static_cast<win::LONG>(rng() % 3), w - static_cast<win::LONG>(rng() % 3),
                     h - static_cast<win::LONG>(rng() % 3)};
      const int x = static_cast<int>(rng() % 3) + 1, y = static_cast<int>(rng() % 3) + 1;
      for (BlitPath p : kPaths) {
        Surface want = dst0, got = dst0;
        RefBlendMap(map, src, r, want, x, y, p == BlitPath::Vector);
        ASSERT_TRUE(BlendAntiMap(map.data(), map.size(), src.view, r, got.view, x, y, p));
        ASSERT_EQ(got.bytes, want.bytes) << f.bits << " round " << round << (p == BlitPath::Vector ? " vector" : " plain");
        if (round == 0) {
          EXPECT_NE(got.bytes, dst0.bytes);
        }
      }
    }
  }
}

TEST(AntiBlend, SourceRectangleBelowTheFirstRowUsesItsOwnRows) {
  // The step's cells: row 3 (0x1B 0x1A 0x61), row 4 (0x8A at px), row 5 (0x8B at px). A long
  // run (0x0F 0xFF 0x00 ...) must not be taken for a row end.
  for (int px : {5, 257}) {
    Surface src = Step(px);
    const Bytes map = Build(src);
    const int w = src.view.width;
    Surface dst(w + 2, 10, PixelLayout::Xrgb8888());
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < w + 2; ++x) dst.Set(x, y, 0x00808080);
    const Surface before = dst;
    // Rows 4..7 at (1, 1): row 4 lands on row 1.
    ASSERT_TRUE(BlendAntiMap(map.data(), map.size(), src.view, {0, 4, w, 8}, dst.view, 1, 1, BlitPath::Vector));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < w + 2; ++x) {
        const bool cell = x == 1 + px && (y == 1 || y == 2);
        if (!cell) {
          EXPECT_EQ(dst.Get(x, y), before.Get(x, y)) << px << ": " << x << "," << y;
        }
      }
    // Opaque cells: the white picture pixel blends with the grey to its right, at distance 2
    // (w = 64) and 3 (w = 30).
    EXPECT_EQ(dst.Get(1 + px, 1), ((255 * 192 >> 8) + (128 * 64 >> 8)) * 0x010101u) << px;
    EXPECT_EQ(dst.Get(1 + px, 2), ((255 * 226 >> 8) + (128 * 30 >> 8)) * 0x010101u) << px;
  }
}

TEST(AntiBlend, NeverTouchesTheDestinationsOuterRowsAndColumns) {
  // Every cell of a 4×4 map marked (transparent, partner above, distance 1) and the picture
  // white: drawn at (0,0) onto a 4×4 black destination only the inner 2×2 changes.
  Surface src(4, 4, PixelLayout::Xrgb8888(), 0xFF);
  Bytes map;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) map.push_back(0x11);
    map.push_back(0xFF);
  }
  for (BlitPath p : kPaths) {
    Surface dst(4, 4, PixelLayout::Xrgb8888());
    ASSERT_TRUE(BlendAntiMap(map.data(), map.size(), src.view, {0, 0, 4, 4}, dst.view, 0, 0, p));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool inner = x >= 1 && x <= 2 && y >= 1 && y <= 2;
        EXPECT_EQ(dst.Get(x, y) & 0xFFFFFF, inner ? 0x7F7F7Fu : 0u) << x << "," << y;
      }
  }
  int x = 0, y = 0;
  win::RECT r = {0, 0, 4, 4};
  EXPECT_TRUE(TrimAntiEdges(4, 4, &x, &y, &r));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.bottom, 3);
  x = 0;
  y = 3;
  r = {0, 0, 2, 1};
  EXPECT_FALSE(TrimAntiEdges(4, 4, &x, &y, &r));  // on the last row
}

TEST(AntiBlend, RefusesUnequalOrSmallDepths) {
  Surface a(4, 4, PixelLayout::Rgb565()), b(4, 4, PixelLayout::Xrgb8888());
  const Bytes map = {0xFF};
  EXPECT_FALSE(BlendAntiMap(map.data(), map.size(), a.view, {0, 0, 4, 4}, b.view, 0, 0));
  Surface c(4, 4, PixelLayout{8, 0, 0, 0, 0}), d(4, 4, PixelLayout{8, 0, 0, 0, 0});
  EXPECT_FALSE(BlendAntiMap(map.data(), map.size(), c.view, {0, 0, 4, 4}, d.view, 0, 0));
}

// --- Broken maps ----------------------------------------------------------------------------------

// Whatever the map holds, only the trimmed destination block may change and nothing outside
// the surfaces is touched (the sanitizer watches the reads).
void ExpectBounded(const Bytes& map, const win::RECT& r, int x, int y, const char* what) {
  const int w = 6, h = 5;
  // The source without a frame: a partner read outside the picture is caught.
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 2, 0xFF);
  PixelView src;
  src.bits = picture.data();
  src.width = w;
  src.height = h;
  src.pitch = w * 2;
  src.format = PixelLayout::Rgb565();
  for (BlitPath p : kPaths) {
    Surface dst(8, 7, PixelLayout::Rgb565());
    const Surface before = dst;
    // Exactly sized heap copy, so that a read past the end is caught.
    std::vector<uint8_t> copy(map);
    ASSERT_TRUE(BlendAntiMap(copy.empty() ? nullptr : copy.data(), copy.size(), src, r, dst.view, x, y, p)) << what;
    int tx = x, ty = y;
    win::RECT tr = r;
    tr.left = std::max<win::LONG>(tr.left, 0);
    tr.top = std::max<win::LONG>(tr.top, 0);
    tr.right = std::min<win::LONG>(tr.right, w);
    tr.bottom = std::min<win::LONG>(tr.bottom, h);
    if (tx < 0) tr.left -= tx, tx = 0;
    if (ty < 0) tr.top -= ty, ty = 0;
    if (tx + (tr.right - tr.left) > 8) tr.right = 8 + tr.left - tx;
    if (ty + (tr.bottom - tr.top) > 7) tr.bottom = 7 + tr.top - ty;
    bool any = tr.right > tr.left && tr.bottom > tr.top && TrimAntiEdges(8, 7, &tx, &ty, &tr);
    for (int yy = -1; yy <= 7; ++yy)
      for (int xx = -1; xx <= 8; ++xx) {
        const bool in = any && xx >= tx && xx < tx + (tr.right - tr.left) && yy >= ty && yy < ty + (tr.bottom - tr.top);
        if (in) continue;
        const size_t at = static_cast<size_t>(yy + 1) * dst.pitch + (xx + 1) * 2;
        ASSERT_EQ(dst.bytes[at], before.bytes[at]) << what << " at " << xx << "," << yy;
        ASSERT_EQ(dst.bytes[at + 1], before.bytes[at + 1]) << what << " at " << xx << "," << yy;
      }
    // The guard bytes at the end of each row (odd pitch) too.
    for (int yy = 0; yy < 9; ++yy)
      ASSERT_EQ(dst.bytes[static_cast<size_t>(yy) * dst.pitch + dst.pitch - 1], 0xC3) << what;
  }
}

TEST(AntiBlend, BrokenMapsStayInsideTheirBounds) {
  struct Case {
    const char* what;
    Bytes map;
  };
  const Case cases[] = {
      {"empty", {}},
      {"too short", {0x11}},
      {"run cut off", {0xFF, 0x0F, 0x02}},
      {"count of 0", {0x0F, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x11, 0xFF, 0x0F, 0x00, 0x00}},
      {"run past the row", {0xFF, 0x0F, 0xFF, 0xFF, 0x11, 0x11, 0xFF, 0x00, 0x11, 0xFF}},
      {"no row ends", Bytes(200, 0x11)},
      {"every side bit, odd distances", {0xFF, 0xF9, 0xF0, 0xF7, 0xFC, 0xFB, 0xF1, 0xF2, 0xF3, 0xFF, 0x08, 0xFE, 0x44}},
      {"cells past the width", {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x91, 0x91, 0x91, 0x91, 0xFF}},
  };
  const win::RECT full = {0, 0, 6, 5};
  for (const Case& c : cases) {
    ExpectBounded(c.map, full, 1, 1, c.what);
    ExpectBounded(c.map, full, 0, 0, c.what);
    ExpectBounded(c.map, full, 4, 3, c.what);
    ExpectBounded(c.map, {-3, 1, 9, 9}, -2, -1, c.what);
  }
  std::mt19937 rng(5);
  const uint8_t common[] = {0x00, 0x0F, 0xFF, 0x11, 0x29, 0x61, 0x93, 0xFA};
  for (int i = 0; i < 300; ++i) {
    Bytes map(rng() % 60);
    for (uint8_t& b : map) b = rng() % 2 ? common[rng() % 8] : static_cast<uint8_t>(rng());
    win::RECT r = {static_cast<win::LONG>(rng() % 8) - 2, static_cast<win::LONG>(rng() % 7) - 2,
                   static_cast<win::LONG>(rng() % 9), static_cast<win::LONG>(rng() % 8)};
    ExpectBounded(map, r, static_cast<int>(rng() % 10) - 2, static_cast<int>(rng() % 9) - 2, "random");
  }
}

}  // namespace
