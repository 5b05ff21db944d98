// Pixels drawn by the Direct3D device, on 16x16 targets in 5-6-5 and X8R8G8B8: fill rule and
// texel mapping, perspective, addressing, filtering, colour key, alpha test, blending, depth,
// culling, shading, texture formats, lines and the vertices that must draw nothing.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/d3d/internal.h"
#include "platform/d3d/raster_impl.h"
#include "tests/platform/d3d_support.h"

namespace d3d_test {
namespace {

using platform::PixelFormat;

constexpr uint32_t kBackground = 0x0000FF;  // blue

// Each table runs on 16 and 32-bit targets, through the SIMD stages and through the generic
// ones, which must draw the same pixels.
class D3DPixels : public D3DTest, public testing::WithParamInterface<std::tuple<int, bool>> {
 protected:
  void SetUp() override {
    D3DTest::SetUp();
    bits_ = std::get<0>(GetParam());
    win::d3d::TestSettings settings;
    settings.generic_pixel_stages = std::get<1>(GetParam());
    win::d3d::SetTestSettings(settings);
    fmt_ = bits_ == 16 ? PixelFormat::Rgb565() : PixelFormat::Xrgb8888();
    Start(16, 16, bits_ == 16 ? Format565() : FormatX888(), 32);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    Clear();
  }
  void TearDown() override {
    if (device_) device_->EndScene();
    D3DTest::TearDown();
  }
  void Clear(uint32_t colour = kBackground) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | colour, 1.0f, 0), D3D_OK);
  }
  // What the target keeps of a colour.
  uint32_t Stored(uint32_t rgb) const { return fmt_.Unpack(fmt_.Pack(0xFF000000 | rgb)) & 0xFFFFFF; }
  void Set(D3DRENDERSTATETYPE s, DWORD v) { ASSERT_EQ(device_->SetRenderState(s, v), D3D_OK); }
  void Stage(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
    ASSERT_EQ(device_->SetTextureStageState(stage, t, v), D3D_OK);
  }
  void Additive() {
    Set(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    Set(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    Set(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  }

  int bits_ = 32;
  PixelFormat fmt_;
};

std::string ParamName(const testing::TestParamInfo<std::tuple<int, bool>>& i) {
  return std::string(std::get<0>(i.param) == 16 ? "R5G6B5" : "X8R8G8B8") +
         (std::get<1>(i.param) ? "_Generic" : "_Fast");
}

INSTANTIATE_TEST_SUITE_P(Targets, D3DPixels, testing::Combine(testing::Values(16, 32), testing::Bool()), ParamName);

// --- Coverage --------------------------------------------------------------------------------

TEST_P(D3DPixels, FillRuleCoversPixelCentresOnceByTheTopLeftRule) {
  Additive();
  struct Case {
    float x0, y0, x1, y1;
    int cx0, cy0, cx1, cy1;  // covered pixels [cx0, cx1) x [cy0, cy1)
  } cases[] = {
      {-0.5f, -0.5f, 15.5f, 15.5f, 0, 0, 16, 16},  // the 1:1 quad
      {0, 0, 16, 16, 0, 0, 16, 16},                // centres on the left and top edges are in
      {0.5f, 0.5f, 4.5f, 4.5f, 1, 1, 5, 5},
      {2, 2, 6, 6, 2, 2, 6, 6},  // on the right and bottom edges they are out
      {2.25f, 3.75f, 5.5f, 6.5f, 3, 4, 6, 7},
      {3, 3, 3.4f, 9, 3, 3, 4, 9},
      {3.5f, 3, 3.5f, 9, 0, 0, 0, 0},    // no width
      {3.25f, 3, 3.75f, 9, 0, 0, 0, 0},  // slivers between two columns and two rows of centres
      {3, 3.25f, 9, 3.75f, 0, 0, 0, 0},
      {-30, -40, 40, 50, 0, 0, 16, 16},  // far beyond the target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
    Clear(0);
    // Two triangles sharing the diagonal: a pixel covered twice would read 0x808080.
    ASSERT_EQ(Quad(c.x0, c.y0, c.x1, c.y1, 0xFF404040), D3D_OK);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        bool in = x >= c.cx0 && x < c.cx1 && y >= c.cy0 && y < c.cy1;
        ASSERT_EQ(At(x, y), in ? Stored(0x404040) : 0u) << x << "," << y;
      }
  }
  // Eight triangles around a centre on a pixel centre, edges through many pixel centres.
  Clear(0);
  D3DTLVERTEX fan[10] = {TL(8, 8, 0.5f, 1, 0xFF404040)};
  const float ring[9][2] = {{1, 1}, {8, 0}, {15, 1}, {15, 8}, {15, 15}, {8, 15}, {1, 15}, {1, 8}, {1, 1}};
  for (int i = 0; i < 9; ++i) fan[i + 1] = TL(ring[i][0], ring[i][1], 0.5f, 1, 0xFF404040);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX, fan, 10, 0), D3D_OK);
  // Clockwise on the screen: inside means right of every edge.
  auto side = [&](int x, int y) {
    int sign = 1;
    for (int i = 0; i < 8; ++i) {
      float ax = ring[i][0], ay = ring[i][1], bx = ring[i + 1][0], by = ring[i + 1][1];
      float c = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
      if (c < 0) return -1;
      if (c == 0) sign = 0;
    }
    return sign;
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint32_t p = At(x, y);
      ASSERT_TRUE(p == 0 || p == Stored(0x404040)) << x << "," << y;
      if (side(x, y) > 0) {
        EXPECT_NE(p, 0u) << "inside " << x << "," << y;
      } else if (side(x, y) < 0) {
        EXPECT_EQ(p, 0u) << "outside " << x << "," << y;
      }
    }
  // On the edges: the left ones are in, the right and bottom ones out; the centre once.
  EXPECT_EQ(At(8, 8), Stored(0x404040));
  EXPECT_EQ(At(4, 4), Stored(0x404040));
  EXPECT_EQ(At(1, 10), Stored(0x404040));
  EXPECT_EQ(At(15, 10), 0u);
  EXPECT_EQ(At(10, 15), 0u);
}

TEST_P(D3DPixels, TexelsMapOneToOne) {
  std::vector<uint32_t> texels(16);
  for (int i = 0; i < 16; ++i)
    texels[i] = 0xFF000000 | ((i % 4) * 0x40 + 0x20) << 16 | ((i / 4) * 0x40 + 0x10) << 8 | 0x80;
  device_->SetTexture(0, Texture(4, 4, FormatX888(), texels));
  for (DWORD filter : {D3DTFG_POINT, D3DTFG_LINEAR}) {
    SCOPED_TRACE(filter);
    Stage(0, D3DTSS_MAGFILTER, filter);
    Stage(0, D3DTSS_MINFILTER, filter);
    Clear();
    // Half a pixel up and left puts each pixel centre on a texel centre.
    ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF), D3D_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(At(x, y), Stored(texels[y * 4 + x])) << x << "," << y;
  }
  // The sprites' quads at whole pixels: point sampling still hits every texel once.
  Stage(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
  Stage(0, D3DTSS_MINFILTER, D3DTFN_POINT);
  ASSERT_EQ(Quad(8, 8, 12, 12, 0xFFFFFFFF), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(8 + x, 8 + y), Stored(texels[y * 4 + x])) << x << "," << y;
  // Twice the size: each texel covers 2x2 pixels.
  Clear();
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, y), Stored(texels[(y / 2) * 4 + x / 2])) << x << "," << y;
}

TEST_P(D3DPixels, PerspectiveCorrectTexturing) {
  std::vector<uint32_t> columns(16 * 16);
  for (int i = 0; i < 256; ++i) columns[i] = 0xFF000000 | ((i % 16) * 16) << 16 | (255 - (i % 16) * 16) << 8;
  device_->SetTexture(0, Texture(16, 16, FormatX888(), columns));
  // The right side lies four times as far away as the left.
  const float q0 = 1.0f, q1 = 0.25f;
  D3DTLVERTEX v[4] = {TL(-0.5f, -0.5f, 0.5f, q0, 0xFFFFFFFF, 0, 0), TL(15.5f, -0.5f, 0.5f, q1, 0xFFFFFFFF, 1, 0),
                      TL(-0.5f, 15.5f, 0.5f, q0, 0xFFFFFFFF, 0, 1), TL(15.5f, 15.5f, 0.5f, q1, 0xFFFFFFFF, 1, 1)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
  int unlike_affine = 0;
  for (int x = 0; x < 16; ++x) {
    double t = (x + 0.5) / 16.0;
    double u = t * q1 / ((1 - t) * q0 + t * q1);
    double texel = u * 16;
    if (std::fabs(texel - std::round(texel)) < 0.02) continue;  // too close to a texel edge to tell
    int column = static_cast<int>(std::floor(texel));
    EXPECT_EQ(At(x, 8), Stored(columns[column])) << x;
    unlike_affine += column != x;
  }
  EXPECT_GE(unlike_affine, 8);
  // With TEXTUREPERSPECTIVE off the mapping is affine.
  Set(D3DRENDERSTATE_TEXTUREPERSPECTIVE, FALSE);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(At(x, 8), Stored(columns[x])) << x;
}

TEST_P(D3DPixels, WrapAndClampAddressing) {
  for (int size : {4, 3}) {  // a power of two and not
    std::vector<uint32_t> texels(size * size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        texels[y * size + x] = 0xFF000000 | (x * 0x50 + 0x10) << 16 | (y * 0x50 + 0x10) << 8;
    device_->SetTexture(0, Texture(size, size, FormatX888(), texels));
    for (int mode = 0; mode < 4; ++mode) {
      bool clamp_u = mode & 1, clamp_v = mode & 2;
      SCOPED_TRACE(testing::Message() << size << " texels, clamp u " << clamp_u << " v " << clamp_v);
      Stage(0, D3DTSS_ADDRESSU, clamp_u ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
      Stage(0, D3DTSS_ADDRESSV, clamp_v ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP);
      Clear();
      // Coordinates -1 to 2 over 12 pixels: three repeats.
      ASSERT_EQ(Quad(-0.5f, -0.5f, 11.5f, 11.5f, 0xFFFFFFFF, -1, -1, 2, 2), D3D_OK);
      auto texel = [&](int p, bool clamp) {
        int t = static_cast<int>(std::floor(size * (-1.0 + (p + 0.5) / 4.0)));
        return clamp ? std::clamp(t, 0, size - 1) : ((t % size) + size) % size;
      };
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
          ASSERT_EQ(At(x, y), Stored(texels[texel(y, clamp_v) * size + texel(x, clamp_u)])) << x << "," << y;
    }
  }
}

TEST_P(D3DPixels, PointAndLinearFiltering) {
  device_->SetTexture(0, Texture(2, 1, FormatX888(), {0xFF000000, 0xFFFFFFFF}));
  Stage(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
  struct Case {
    DWORD mag;
    uint8_t row[8];
  } cases[] = {
      {D3DTFG_POINT, {0, 0, 0, 0, 255, 255, 255, 255}},
      // Weights in 1/256: 0.625 of texel 0 at pixel 0 (clamped), 32/256 of texel 1 at pixel 2...
      {D3DTFG_LINEAR, {0, 0, 31, 95, 159, 223, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mag);
    Stage(0, D3DTSS_MAGFILTER, c.mag);
    Stage(0, D3DTSS_MINFILTER, D3DTFN_POINT);  // a magnified quad uses MAGFILTER
    Clear();
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF), D3D_OK);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, 0), Stored(c.row[x] * 0x010101u)) << x;
  }
  // Minified, the same texture takes MINFILTER: point keeps pure texels.
  std::vector<uint32_t> stripes(16 * 16);
  for (int i = 0; i < 256; ++i) stripes[i] = (i % 2) ? 0xFFFFFFFF : 0xFF000000;
  device_->SetTexture(0, Texture(16, 16, FormatX888(), stripes));
  Stage(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  Stage(0, D3DTSS_MINFILTER, D3DTFN_POINT);
  Clear();
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF), D3D_OK);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, 3), Stored(0xFFFFFF)) << x;  // the odd texel under each centre
  Stage(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF), D3D_OK);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(x, 3), Stored(0x7F7F7F)) << x;
}

TEST_P(D3DPixels, ColourKeyMakesKeyedTexelsTransparent) {
  // Four texels: red, red, black (the key), black.
  IDirectDrawSurface7* tex = Texture(4, 1, Format565(), {0xFFFF0000, 0xFFFF0000, 0xFF000000, 0xFF000000});
  DDCOLORKEY key = {0, 0};
  ASSERT_EQ(tex->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  device_->SetTexture(0, tex);
  Stage(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
  const uint32_t B = kBackground, R = 0xFF0000;
  struct Case {
    DWORD filter;
    BOOL keyed;
    uint32_t row[16];
  } cases[] = {
      {D3DTFG_POINT, TRUE, {R, R, R, R, R, R, R, R, B, B, B, B, B, B, B, B}},
      // Keyed texels carry no weight: no dark fringe, and the edge stays where point puts it.
      {D3DTFG_LINEAR, TRUE, {R, R, R, R, R, R, R, R, B, B, B, B, B, B, B, B}},
      {D3DTFG_POINT, FALSE, {R, R, R, R, R, R, R, R, 0, 0, 0, 0, 0, 0, 0, 0}},
      {D3DTFG_LINEAR, FALSE, {R, R, R, R, R, R, 0xDF0000, 0x9F0000, 0x5F0000, 0x1F0000, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " key " << c.keyed);
    Set(D3DRENDERSTATE_COLORKEYENABLE, c.keyed);
    Stage(0, D3DTSS_MAGFILTER, c.filter);
    Stage(0, D3DTSS_MINFILTER, c.filter);
    Clear();
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 0.5f, 0xFFFFFFFF), D3D_OK);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(At(x, 0), Stored(c.row[x])) << x;
  }
  // The raw texel is compared: a key of pure blue leaves black texels drawn.
  key = {0x001F, 0x001F};
  tex->SetColorKey(DDCKEY_SRCBLT, &key);
  Set(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  Clear();
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 0.5f, 0xFFFFFFFF), D3D_OK);
  EXPECT_EQ(At(12, 0), 0u);
  // Keyed pixels write no depth either.
  Set(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  key = {0, 0};
  tex->SetColorKey(DDCKEY_SRCBLT, &key);
  Clear();
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 0.5f, 0xFFFFFFFF, 0, 0, 1, 1, 0.25f), D3D_OK);
  EXPECT_EQ(Depth(12, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Depth(2, 0), 1073741824u);
}

TEST_P(D3DPixels, AlphaTestAgainstTheReference) {
  Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);  // the diffuse alpha (the stage has no texture)
  Set(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  struct Case {
    DWORD func, ref, alpha;
    bool drawn;
  } cases[] = {
      {D3DCMP_GREATEREQUAL, 1, 0, false}, {D3DCMP_GREATEREQUAL, 1, 1, true}, {D3DCMP_GREATER, 128, 128, false},
      {D3DCMP_GREATER, 128, 129, true},   {D3DCMP_LESS, 128, 127, true},     {D3DCMP_LESS, 128, 128, false},
      {D3DCMP_EQUAL, 77, 77, true},       {D3DCMP_EQUAL, 77, 78, false},     {D3DCMP_NOTEQUAL, 77, 77, false},
      {D3DCMP_LESSEQUAL, 5, 5, true},     {D3DCMP_LESSEQUAL, 5, 6, false},   {D3DCMP_NEVER, 0, 255, false},
      {D3DCMP_ALWAYS, 255, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "func " << c.func << " ref " << c.ref << " alpha " << c.alpha);
    Set(D3DRENDERSTATE_ALPHAFUNC, c.func);
    Set(D3DRENDERSTATE_ALPHAREF, c.ref);
    Clear();
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, (c.alpha << 24) | 0xFFFFFF), D3D_OK);
    EXPECT_EQ(At(5, 5), c.drawn ? Stored(0xFFFFFF) : Stored(kBackground));
    // A pixel that fails the test writes no depth.
    EXPECT_EQ(Depth(5, 5), c.drawn ? 0x80000000u : 0xFFFFFFFFu);
  }
}

TEST_P(D3DPixels, BlendFactorPairs) {
  const uint32_t bg = 0x804020;
  const uint32_t sa = 0x80, sr = 0x40, sg = 0xC0, sb = 0xFF;
  Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  Set(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  // Worked by hand, channel by channel: the source (64, 192, 255) at alpha 128 over the
  // background as the target keeps it, (128, 64, 32) in 32 bits and (132, 65, 33) in 5-6-5.
  // Each product s·f/255 rounds on its own and the sum is held to 255, except SRCALPHA with
  // INVSRCALPHA, one interpolation (s·a + d·(255 − a))/255 rounded once.
  struct Case {
    DWORD src, dest;
    uint32_t over32, over16;
  };
  const Case cases[] = {
      // The game's five.
      {D3DBLEND_ONE, D3DBLEND_ZERO, 0x40C0FF, 0x40C0FF},  // the source
      // R (64·128 + 128·127)/255 = 95.9 → 96; G 128.3 → 128; B 143.9 → 144.
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x608090, 0x628190},
      // 64·128/255 = 32 plus 128 → 160; 96 + 64 → 160; 128 + 32 → 160.
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0xA0A0A0, 0xA4A1A1},
      // d·s: 128·64/255 = 32, 64·192/255 = 48, 32·255/255 = 32.
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0x203020, 0x213121},
      // d·(255 − s): 128·191/255 = 96, 64·63/255 = 16, 32·0 = 0.
      {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, 0x601000, 0x631000},
      // s + d: 64 + 128, 192 + 64 held to 255, 255 + 32 held to 255.
      {D3DBLEND_ONE, D3DBLEND_ONE, 0xC0FFFF, 0xC4FFFF},
      // s·d, the same products as d·s.
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0x203020, 0x213121},
      // s·(255 − d) + d·s: 64·127/255 = 32 plus 32, 192·191/255 = 144 plus 48, 255·223/255 = 223
      // plus 32.
      {D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCCOLOR, 0x40C0FF, 0x40C0FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "src " << c.src << " dest " << c.dest);
    Set(D3DRENDERSTATE_SRCBLEND, c.src);
    Set(D3DRENDERSTATE_DESTBLEND, c.dest);
    Clear(bg);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, sa << 24 | sr << 16 | sg << 8 | sb), D3D_OK);
    EXPECT_EQ(At(7, 7), Stored(bits_ == 16 ? c.over16 : c.over32));
  }
  // Blending off writes the source whatever the factors say.
  Set(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  Clear(bg);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, sa << 24 | sr << 16 | sg << 8 | sb), D3D_OK);
  EXPECT_EQ(At(7, 7), Stored(sr << 16 | sg << 8 | sb));
}

TEST_P(D3DPixels, DepthTestWriteAndBias) {
  for (DWORD depth : {16u, 24u, 32u}) {
    SCOPED_TRACE(testing::Message() << depth << "-bit depth");
    IDirectDrawSurface7* t = Target(16, 16, bits_ == 16 ? Format565() : FormatX888(), depth);
    ASSERT_EQ(device_->SetRenderTarget(t, 0), D3D_OK);
    target_ = t;
    const uint32_t max = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    auto at = [&](double z) { return static_cast<uint32_t>(std::llround(z * max)); };
    Set(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
    Set(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
    Set(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    Set(D3DRENDERSTATE_ZBIAS, 0);
    Clear();
    EXPECT_EQ(Depth(3, 3), max);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFF0000, 0, 0, 1, 1, 0.5f), D3D_OK);
    EXPECT_EQ(Depth(3, 3), at(0.5));
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 15.5f, 0xFF00FF00, 0, 0, 1, 1, 0.6f), D3D_OK);  // behind
    EXPECT_EQ(At(3, 3), Stored(0xFF0000));
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 15.5f, 0xFF00FF00, 0, 0, 1, 1, 0.5f), D3D_OK);  // equal passes
    EXPECT_EQ(At(3, 3), Stored(0x00FF00));
    Set(D3DRENDERSTATE_ZFUNC, D3DCMP_LESS);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 15.5f, 0xFFFFFFFF, 0, 0, 1, 1, 0.5f), D3D_OK);  // equal fails
    EXPECT_EQ(At(3, 3), Stored(0x00FF00));
    // One step of bias brings it nearer by 1/65536 of the depth range.
    Set(D3DRENDERSTATE_ZBIAS, 1);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 15.5f, 0xFFFFFFFF, 0, 0, 1, 1, 0.5f), D3D_OK);
    EXPECT_EQ(At(3, 3), Stored(0xFFFFFF));
    EXPECT_EQ(Depth(3, 3), at(0.5) - (1u << (depth - 16)));
    // Without depth writes the buffer keeps its value.
    Set(D3DRENDERSTATE_ZBIAS, 0);
    Set(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
    Set(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF000000, 0, 0, 1, 1, 0.9f), D3D_OK);
    EXPECT_EQ(At(12, 3), 0u);
    EXPECT_EQ(Depth(12, 3), at(0.5));
    // Depth test off: drawn over anything, and no depth written.
    Set(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
    Set(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FFFF, 0, 0, 1, 1, 0.99f), D3D_OK);
    EXPECT_EQ(At(12, 3), Stored(0x00FFFF));
    EXPECT_EQ(Depth(12, 3), at(0.5));
  }
}

TEST_P(D3DPixels, CullingByScreenWinding) {
  // Clockwise on the screen (y grows downward) and the same triangle the other way round.
  D3DTLVERTEX cw[3] = {TL(1, 1, 0.5f, 1, 0xFFFF0000), TL(7, 1, 0.5f, 1, 0xFFFF0000), TL(1, 7, 0.5f, 1, 0xFFFF0000)};
  D3DTLVERTEX ccw[3] = {TL(9, 9, 0.5f, 1, 0xFF00FF00), TL(9, 15, 0.5f, 1, 0xFF00FF00), TL(15, 9, 0.5f, 1, 0xFF00FF00)};
  struct Case {
    DWORD mode;
    bool cw_drawn, ccw_drawn;
  } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Set(D3DRENDERSTATE_CULLMODE, c.mode);
    Clear();
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, cw, 3, 0), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, ccw, 3, 0), D3D_OK);
    EXPECT_EQ(At(2, 2), c.cw_drawn ? Stored(0xFF0000) : Stored(kBackground));
    EXPECT_EQ(At(10, 10), c.ccw_drawn ? Stored(0x00FF00) : Stored(kBackground));
  }
  // A strip keeps its first triangle's winding throughout; the game's quads survive CCW culling.
  Set(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  Clear();
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF), D3D_OK);
  EXPECT_EQ(At(1, 14), Stored(0xFFFFFF));
  EXPECT_EQ(At(14, 1), Stored(0xFFFFFF));
}

TEST_P(D3DPixels, GouraudAndFlatShading) {
  D3DTLVERTEX v[4] = {TL(-0.5f, -0.5f, 0.5f, 1, 0xFF000000), TL(15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF),
                      TL(-0.5f, 15.5f, 0.5f, 1, 0xFF000000), TL(15.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
  for (int x = 0; x < 16; ++x) {
    uint32_t grey = static_cast<uint32_t>((x + 0.5) / 16 * 255 + 0.5);
    EXPECT_EQ(At(x, 4), Stored(grey * 0x010101u)) << x;
  }
  // Flat shading: each triangle takes its first vertex's colour.
  Set(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
  EXPECT_EQ(At(2, 2), 0u);                  // triangle 0, 1, 2: vertex 0
  EXPECT_EQ(At(13, 14), Stored(0xFFFFFF));  // triangle 1, 2, 3 (drawn turned round): vertex 1
  EXPECT_EQ(At(12, 2), 0u);
}

TEST_P(D3DPixels, TextureFormatsAndAnUnboundStage) {
  // An unbound stage reads white: the diffuse colour comes through MODULATE unchanged.
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF336699), D3D_OK);
  EXPECT_EQ(At(3, 3), Stored(0x336699));
  struct Case {
    const char* name;
    DDPIXELFORMAT pf;
    PixelFormat fmt;
    uint32_t alpha;  // what the texel 0x80C06030 reads as alpha
  } cases[] = {
      {"565", Format565(), PixelFormat::Rgb565(), 0xFF},
      {"555", Format555(), PixelFormat::Rgb555(), 0xFF},
      {"1555", RgbFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000), {16, 0x7C00, 0x3E0, 0x1F, 0x8000}, 0xFF},
      {"4444", RgbFormat(16, 0xF00, 0xF0, 0xF, 0xF000), {16, 0xF00, 0xF0, 0xF, 0xF000}, 0x88},
      {"X888", FormatX888(), PixelFormat::Xrgb8888(), 0xFF},
      {"8888", FormatA888(), PixelFormat::Argb8888(), 0x80},
  };
  const uint32_t texel = 0x80C06030;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->SetTexture(0, Texture(1, 1, c.pf, {texel}));
    Stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(3, 3), Stored(c.fmt.Unpack(c.fmt.Pack(texel)) & 0xFFFFFF));
    Stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF), D3D_OK);
    EXPECT_EQ(At(3, 3), Stored(c.alpha * 0x010101u));
  }
  // Other operations and arguments of a stage.
  device_->SetTexture(0, Texture(1, 1, FormatX888(), {0xFF406080}));
  Set(D3DRENDERSTATE_TEXTUREFACTOR, 0xFF102030);
  struct Op {
    DWORD op, arg1, arg2;
    uint32_t expect;
  } ops[] = {
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x80A0FF},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, 0x102030},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xBF9F7F},
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0x203080},
  };
  for (const Op& o : ops) {
    SCOPED_TRACE(o.op);
    Stage(0, D3DTSS_COLOROP, o.op);
    Stage(0, D3DTSS_COLORARG1, o.arg1);
    Stage(0, D3DTSS_COLORARG2, o.arg2);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF404080), D3D_OK);
    EXPECT_EQ(At(3, 3), Stored(o.expect));
  }
}

TEST_P(D3DPixels, SpecularIsAddedWhenEnabled) {
  D3DTLVERTEX v[4];
  auto quad = [&](D3DCOLOR diffuse, D3DCOLOR specular) {
    v[0] = TL(-0.5f, -0.5f, 0.5f, 1, diffuse, 0, 0, specular);
    v[1] = TL(15.5f, -0.5f, 0.5f, 1, diffuse, 0, 0, specular);
    v[2] = TL(-0.5f, 15.5f, 0.5f, 1, diffuse, 0, 0, specular);
    v[3] = TL(15.5f, 15.5f, 0.5f, 1, diffuse, 0, 0, specular);
    return device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, v, 4, 0);
  };
  ASSERT_EQ(quad(0xFF404040, 0x0020C080), D3D_OK);
  EXPECT_EQ(At(4, 4), Stored(0x404040));
  Set(D3DRENDERSTATE_SPECULARENABLE, TRUE);
  ASSERT_EQ(quad(0xFF404040, 0x0020C080), D3D_OK);
  EXPECT_EQ(At(4, 4), Stored(0x60FFC0));  // added after the stages, saturated
}

TEST_P(D3DPixels, LinesWithTheirLastPixel) {
  D3DTLVERTEX v[4] = {TL(2, 5, 0.5f, 1, 0xFFFFFFFF), TL(10, 5, 0.5f, 1, 0xFFFFFFFF), TL(4, 7, 0.5f, 1, 0xFFFF0000),
                      TL(4, 12, 0.5f, 1, 0xFFFF0000)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, v, 4, 0), D3D_OK);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(At(x, 5), x >= 2 && x <= 10 ? Stored(0xFFFFFF) : Stored(kBackground)) << x;
  for (int y = 7; y <= 12; ++y) EXPECT_EQ(At(4, y), Stored(0xFF0000)) << y;
  Set(D3DRENDERSTATE_LASTPIXEL, FALSE);
  Clear();
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, v, 2, 0), D3D_OK);
  EXPECT_EQ(At(9, 5), Stored(0xFFFFFF));
  EXPECT_EQ(At(10, 5), Stored(kBackground));
}

TEST_P(D3DPixels, BadVerticesDrawNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto tri = [](float x, float rhw, float bad_x, float bad_y, float u) {
    return std::vector<D3DTLVERTEX>{TL(bad_x, bad_y, 0.5f, rhw, 0xFFFFFFFF, u, 0), TL(x + 3, 0, 0.5f, rhw, 0xFFFFFFFF),
                                    TL(x, 15, 0.5f, rhw, 0xFFFFFFFF)};
  };
  std::vector<D3DTLVERTEX> all;
  for (auto t : {tri(0, 1, 0, 0, 0), tri(3, 1, nan, 0, 0), tri(6, 0, 6, 0, 0), tri(9, -1, 9, 0, 0),
                 tri(12, 1, 12, inf, 0), tri(12, 1, 12, 0, nan)})
    all.insert(all.end(), t.begin(), t.end());
  device_->SetTexture(0, Texture(1, 1, FormatX888(), {0xFFFFFFFF}));
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, all.data(), static_cast<DWORD>(all.size()), 0),
            D3D_OK);
  EXPECT_EQ(At(0, 3), Stored(0xFFFFFF));  // the good triangle is drawn
  for (int y = 0; y < 16; ++y)
    for (int x = 4; x < 16; ++x) ASSERT_EQ(At(x, y), Stored(kBackground)) << x << "," << y;
  // Untransformed vertices that are not numbers.
  D3DLVERTEX l[3] = {D3DLVERTEX(D3DVECTOR(nan, 0, 0.5f), 0xFFFFFFFF, 0, 0, 0),
                     D3DLVERTEX(D3DVECTOR(1, 1, 0.5f), 0xFFFFFFFF, 0, 0, 0),
                     D3DLVERTEX(D3DVECTOR(1, -1, 0.5f), 0xFFFFFFFF, 0, 0, 0)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, l, 3, 0), D3D_OK);
  EXPECT_EQ(At(14, 8), Stored(kBackground));
}

TEST_P(D3DPixels, TransformedVerticesOfOtherLayouts) {
  // Pre-transformed vertices as floats (colours as their bits): without colours or coordinates,
  // with a one-float coordinate set (v is 0, not the next vertex's x), far outside the guard
  // band (clipped, the whole target drawn) and with an rhw whose w is no finite number.
  auto bits = [](DWORD d) { return std::bit_cast<float>(d); };
  const float green = bits(0xFF00FF00);
  struct Case {
    const char* name;
    DWORD fvf;
    std::vector<float> strip;  // four vertices
    uint32_t shown;            // everywhere on the target
  };
  const DWORD one_float = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | (3u << 16);
  const Case cases[] = {
      {"position only", D3DFVF_XYZRHW, {-1, -1, 0.5f, 1, 17, -1, 0.5f, 1, -1, 17, 0.5f, 1, 17, 17, 0.5f, 1}, 0xFFFFFF},
      {"u alone",
       one_float,
       {-0.5f, -0.5f, 0.5f, 1, green, 0.75f, 16.5f, -0.5f, 0.5f, 1, green, 0.75f, -0.5f, 16.5f, 0.5f, 1, green, 0.75f,
        16.5f, 16.5f, 0.5f, 1, green, 0.75f},
       0x00FF00},
      {"far out",
       D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
       {-5e4f, -5e4f, 0.5f, 1, green, 5e4f, -5e4f, 0.5f, 1, green, -5e4f, 5e4f, 0.5f, 1, green, 5e4f, 5e4f, 0.5f, 1,
        green},
       0x00FF00},
      {"w too far",
       D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
       {-1, -1, 0.5f, 1e-39f, green, 17, -1, 0.5f, 1e-39f, green, -1, 17, 0.5f, 1e-39f, green, 17, 17, 0.5f, 1e-39f,
        green},
       kBackground},
      {"w too near",  // in front of the nearest w clipping keeps
       D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
       {-1, -1, 0.5f, 1e7f, green, 17, -1, 0.5f, 1e7f, green, -1, 17, 0.5f, 1e7f, green, 17, 17, 0.5f, 1e7f, green},
       kBackground},
  };
  // Point sampled: (0, 0) is white, u 0.75 of row 0 green, row 1 (v from 0.5, as the x of the
  // vertices that follow would give) red.
  device_->SetTexture(0, Texture(2, 2, FormatX888(), {0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000, 0xFFFF0000}));
  Stage(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
  Stage(0, D3DTSS_MINFILTER, D3DTFN_POINT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Depth 0.6 passes the vertices' 0.5 only where z comes through clipping as it was.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kBackground, 0.6f, 0),
              D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.fvf, const_cast<float*>(c.strip.data()), 4, 0), D3D_OK);
    for (int y = 0; y < 16; y += 5)
      for (int x = 0; x < 16; x += 5) ASSERT_EQ(At(x, y), Stored(c.shown)) << x << "," << y;
  }
}

TEST_P(D3DPixels, ClippingTakesTheTransformedVerticesInsideAsTheyLie) {
  // A triangle and a line each with one vertex far out of the guard band (below, to the right)
  // and the others inside, clipped to it; vertices far out in all directions drawn before at
  // the same places must leave nothing of theirs. Pre-transformed vertices are clipped in their
  // clip-space positions, worked back from the screen ones.
  const DWORD green = 0xFF00FF00;
  auto stale = [&] {
    D3DTLVERTEX far[3] = {TL(-5e4f, -5e4f, 0.5f, 2, green), TL(5e4f, -5e4f, 0.5f, 2, green),
                          TL(5e4f, 5e4f, 0.5f, 2, green)};
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, far, 3, 0), D3D_OK);
    Clear();
  };
  stale();
  // Its right edge runs down column 8's centres, which the fill rule leaves out.
  D3DTLVERTEX tri[3] = {TL(-0.5f, -0.5f, 0.5f, 1, green), TL(8, -0.5f, 0.5f, 1, green), TL(8, 1e5f, 0.5f, 1, green)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tri, 3, 0), D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(x, y), Stored(x < 8 ? 0x00FF00 : kBackground)) << x << "," << y;
  stale();
  D3DTLVERTEX line[2] = {TL(2, 5, 0.5f, 1, green), TL(1e5f, 5, 0.5f, 1, green)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX, line, 2, 0), D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(At(x, y), Stored(y == 5 && x >= 2 ? 0x00FF00 : kBackground)) << x << "," << y;
}

// --- Untransformed vertices: clipping and lighting --------------------------------------------

class D3DScene : public D3DPixels {
 protected:
  void SetUp() override {
    D3DPixels::SetUp();
    D3DMATRIX id = Identity();
    device_->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
    device_->SetTransform(D3DTRANSFORMSTATE_VIEW, &id);
    device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &id);  // x and y -1..1 across the viewport
  }
  struct Vertex {  // format 0x152: position, normal, diffuse, one texture coordinate
    float x, y, z, nx, ny, nz;
    DWORD diffuse;
    float u, v;
  };
  static constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  HRESULT Square(float nx, float ny, float nz, DWORD diffuse = 0xFFFFFFFF, float z = 0.5f) {
    Vertex v[4] = {{-1, 1, z, nx, ny, nz, diffuse, 0, 0},
                   {1, 1, z, nx, ny, nz, diffuse, 1, 0},
                   {-1, -1, z, nx, ny, nz, diffuse, 0, 1},
                   {1, -1, z, nx, ny, nz, diffuse, 1, 1}};
    return device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, kFvf, v, 4, 0);
  }
  void Light(const D3DLIGHT7& l) {
    D3DLIGHT7 copy = l;
    ASSERT_EQ(device_->SetLight(0, &copy), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    Set(D3DRENDERSTATE_LIGHTING, TRUE);
  }
  static D3DLIGHT7 Directional(D3DCOLORVALUE diffuse) {
    D3DLIGHT7 l{};
    l.dltType = D3DLIGHT_DIRECTIONAL;
    l.dcvDiffuse = diffuse;
    l.dvDirection = {0, 0, 1};  // into the screen
    return l;
  }
};

INSTANTIATE_TEST_SUITE_P(Targets, D3DScene, testing::Combine(testing::Values(16, 32), testing::Bool()), ParamName);

TEST_P(D3DScene, DirectionalLightOnANormal) {
  Light(Directional({1, 0.5f, 0.25f, 1}));
  struct Case {
    float nx, ny, nz;
    BOOL normalize;
    uint32_t expect;
  } cases[] = {
      {0, 0, -1, FALSE, 0xFF8040},     // facing the light
      {0, 0, -0.5f, FALSE, 0x804020},  // a short normal is not made unit length by default
      {0, 0, -0.5f, TRUE, 0xFF8040},
      {0, 0, 1, FALSE, 0x000000},  // facing away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nz << " normalize " << c.normalize);
    Set(D3DRENDERSTATE_NORMALIZENORMALS, c.normalize);
    Clear();
    ASSERT_EQ(Square(c.nx, c.ny, c.nz), D3D_OK);
    EXPECT_EQ(At(8, 8), Stored(c.expect));
  }
  // The material colour stands in for the vertex colour when the source says so.
  D3DMATERIAL7 m{};
  m.diffuse = {0.5f, 1, 1, 1};
  device_->SetMaterial(&m);
  Set(D3DRENDERSTATE_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  Set(D3DRENDERSTATE_NORMALIZENORMALS, FALSE);
  ASSERT_EQ(Square(0, 0, -1), D3D_OK);
  EXPECT_EQ(At(8, 8), Stored(0x808040));
}

TEST_P(D3DScene, PointLightWithRangeAndAttenuation) {
  D3DLIGHT7 l{};
  l.dltType = D3DLIGHT_POINT;
  l.dcvDiffuse = {1, 1, 1, 1};
  l.dvPosition = {0, 0, -1.5f};  // 2.449 from each corner of the square
  l.dvRange = 10;
  l.dvAttenuation1 = 1;
  Light(l);
  ASSERT_EQ(Square(0, 0, -1), D3D_OK);
  // N.L = 2 / sqrt(6), attenuation 1 / sqrt(6): a third.
  EXPECT_EQ(At(8, 8), Stored(0x555555));
  l.dvRange = 2;
  Light(l);
  Clear();
  ASSERT_EQ(Square(0, 0, -1), D3D_OK);
  EXPECT_EQ(At(8, 8), 0u);
}

TEST_P(D3DScene, AVertexWithoutANormalGetsEmissiveAndAmbientOnly) {
  Light(Directional({1, 1, 1, 1}));
  D3DMATERIAL7 m{};
  m.ambient = {1, 1, 1, 1};
  m.emissive = {0.2f, 0, 0, 0};
  m.diffuse = {1, 1, 1, 1};
  device_->SetMaterial(&m);
  Set(D3DRENDERSTATE_AMBIENT, 0x00404040);
  // Position and diffuse colour only; the directional light falls straight on it.
  struct {
    float x, y, z;
    DWORD diffuse;
  } v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZ | D3DFVF_DIFFUSE, v, 4, 0), D3D_OK);
  EXPECT_EQ(At(8, 8), Stored(0x734040));
  // The game's models: lit vertices whose colour is the ambient material.
  Set(D3DRENDERSTATE_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
  Set(D3DRENDERSTATE_AMBIENT, 0xFFCCCCCC);
  m.emissive = {0, 0, 0, 0};
  device_->SetMaterial(&m);
  D3DLVERTEX lv[4] = {D3DLVERTEX(D3DVECTOR(-1, 1, 0.5f), 0xFF80FF00, 1, 0, 0),
                      D3DLVERTEX(D3DVECTOR(1, 1, 0.5f), 0xFF80FF00, 1, 0, 0),
                      D3DLVERTEX(D3DVECTOR(-1, -1, 0.5f), 0xFF80FF00, 1, 0, 0),
                      D3DLVERTEX(D3DVECTOR(1, -1, 0.5f), 0xFF80FF00, 1, 0, 0)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, lv, 4, 0), D3D_OK);
  EXPECT_EQ(At(8, 8), Stored(0x66CC00));  // 0x80 * 0.8 and 0xFF * 0.8
}

TEST_P(D3DScene, LitSpecularHighlight) {
  D3DLIGHT7 l = Directional({0, 0, 0, 0});
  l.dcvSpecular = {0.5f, 0.25f, 0, 1};
  Light(l);
  D3DMATERIAL7 m{};
  m.specular = {1, 1, 1, 1};
  m.power = 1;
  device_->SetMaterial(&m);
  Set(D3DRENDERSTATE_LOCALVIEWER, FALSE);  // the viewer straight along -z everywhere
  ASSERT_EQ(Square(0, 0, -1, 0xFF000000), D3D_OK);
  EXPECT_EQ(At(8, 8), 0u);
  Set(D3DRENDERSTATE_SPECULARENABLE, TRUE);
  ASSERT_EQ(Square(0, 0, -1, 0xFF000000), D3D_OK);
  EXPECT_EQ(At(8, 8), Stored(0x804000));
}

TEST_P(D3DScene, NearPlaneClipsATriangleThatCrossesTheCamera) {
  D3DMATRIX p = Projection(0.1f, 100, 3.14159265f / 2);
  device_->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &p);
  // Ground one unit below the eye, from behind the camera to far ahead.
  D3DLVERTEX v[3] = {D3DLVERTEX(D3DVECTOR(0, -1, -5), 0xFFFFFFFF, 0, 0, 0),
                     D3DLVERTEX(D3DVECTOR(-20, -1, 20), 0xFFFFFFFF, 0, 0, 0),
                     D3DLVERTEX(D3DVECTOR(20, -1, 20), 0xFFFFFFFF, 0, 0, 0)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, v, 3, 0), D3D_OK);
  // Pixel centres lie on whole coordinates: row 8 is the horizon itself, beyond the far edge.
  for (int y = 0; y <= 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(x, y), Stored(kBackground)) << "above the horizon " << x << "," << y;
  for (int y = 9; y < 16; ++y) EXPECT_EQ(At(8, y), Stored(0xFFFFFF)) << y;
  // Depth grows toward the horizon.
  EXPECT_LT(Depth(8, 15), Depth(8, 9));
  // Entirely behind the camera: nothing.
  Clear();
  D3DLVERTEX behind[3] = {D3DLVERTEX(D3DVECTOR(0, -1, -5), 0xFFFFFFFF, 0, 0, 0),
                          D3DLVERTEX(D3DVECTOR(-20, -1, -2), 0xFFFFFFFF, 0, 0, 0),
                          D3DLVERTEX(D3DVECTOR(20, -1, -2), 0xFFFFFFFF, 0, 0, 0)};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, behind, 3, 0), D3D_OK);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(x, y), Stored(kBackground)) << x << "," << y;
}

TEST_P(D3DScene, IndexedVertexBufferOfTheTerrainFormat) {
  D3DVERTEXBUFFERDESC desc = {sizeof desc, D3DVBCAPS_SYSTEMMEMORY, kFvf, 4};
  IDirect3DVertexBuffer7* vb = nullptr;
  ASSERT_EQ(d3d_->CreateVertexBuffer(&desc, &vb, 0), D3D_OK);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY, &data, nullptr), D3D_OK);
  Vertex q[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 0},
                 {1, 1, 0.5f, 0, 0, -1, 0xFF00FF00, 1, 0},
                 {-1, -1, 0.5f, 0, 0, -1, 0xFF00FF00, 0, 1},
                 {1, -1, 0.5f, 0, 0, -1, 0xFF00FF00, 1, 1}};
  std::memcpy(data, q, sizeof q);
  vb->Unlock();
  ASSERT_EQ(vb->Optimize(device_, 0), D3D_OK);
  WORD indices[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(device_->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, indices, 6, 0), D3D_OK);
  EXPECT_EQ(At(1, 1), Stored(0x00FF00));
  EXPECT_EQ(At(14, 14), Stored(0x00FF00));
  vb->Release();
}

TEST_P(D3DScene, VerticesOfTrianglesThatDrawNothingAreLitForTheTrianglesThatDraw) {
  // Vertices are lit only for triangles that draw: here every vertex of the square is first
  // met in a triangle that is culled or lies beside the viewport, then in one that draws, which
  // must come out as when its vertices are met there first.
  D3DLIGHT7 l = Directional({1, 0.75f, 0.5f, 1});
  l.dvDirection = {0.3f, -0.2f, 1};
  Light(l);
  Set(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  Set(D3DRENDERSTATE_NORMALIZENORMALS, TRUE);
  device_->SetTexture(0, Texture(2, 2, FormatX888(), {0xFFFFFFFF, 0xFF80FFC0, 0xFFFFC080, 0xFFC0C0FF}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Vertex v[7] = {{-1, 1, 0.5f, -0.3f, 0.2f, -1, 0xFFFF8040, 0, 0},
                 {1, 1, 0.6f, 0.2f, 0.4f, -1, 0xFF40FF80, 1, 0},
                 {-1, -1, 0.4f, 0, -0.5f, -1, 0xFF8040FF, 0, 1},
                 {1, -1, 0.5f, 0.5f, 0, -1, 0xFFFFFFFF, 1, 1},
                 {3, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},   // beside the viewport, in the guard band
                 {3, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                 {0, 0, 0.5f, nan, 0, -1, 0xFFFFFFFF, 0, 0}};  // a normal that is no number
  WORD indices[] = {0, 2, 1,  // culled
                    1, 4, 5, 3, 1, 5,  // beside the viewport
                    6, 3, 2,  // culled, with a vertex that would draw nothing
                    0, 1, 2, 2, 1, 3};
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFvf, v, 7, indices, 18, 0), D3D_OK);
  std::vector<uint32_t> shared;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) shared.push_back(At(x, y));
  Clear();
  Vertex alone[6] = {v[0], v[1], v[2], v[2], v[1], v[3]};
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, kFvf, alone, 6, 0), D3D_OK);
  bool drawn = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(shared[y * 16 + x], At(x, y)) << x << "," << y;
      drawn |= At(x, y) != Stored(kBackground);
    }
  EXPECT_TRUE(drawn);
}

// --- Bump mapping and render targets ---------------------------------------------------------

TEST_P(D3DScene, BumpEnvironmentMapOffsetsTheNextLookup) {
  // The water's vertex format: position, diffuse, specular and two coordinate sets.
  struct Water {
    float x, y, z;
    DWORD reserved, diffuse, specular;
    float u0, v0, u1, v1;
  };
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_RESERVED1 | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
  ASSERT_EQ(fvf, 0x2E2u);
  Water v[4] = {{-1, 1, 0.5f, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0},
                {1, 1, 0.5f, 0, 0xFFFFFFFF, 0, 1, 0, 1, 0},
                {-1, -1, 0.5f, 0, 0xFFFFFFFF, 0, 0, 1, 0, 1},
                {1, -1, 0.5f, 0, 0xFFFFFFFF, 0, 1, 1, 1, 1}};
  // du = 0.5 everywhere (64 / 128), dv = 0.
  IDirectDrawSurface7* bump = Surface(2, 2, DDSCAPS_TEXTURE, FormatDuDv());
  platform::PixelBuffer& b = Pixels(bump);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) b.WritePixel(x, y, 0x0040);
  const uint32_t cols[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  std::vector<uint32_t> stripes(16);
  for (int i = 0; i < 16; ++i) stripes[i] = 0xFF000000 | cols[i % 4];
  device_->SetTexture(0, bump);
  device_->SetTexture(1, Texture(4, 4, FormatX888(), stripes));
  Stage(0, D3DTSS_TEXCOORDINDEX, 1);
  Stage(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  Stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  Stage(1, D3DTSS_TEXCOORDINDEX, 0);
  Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  struct Case {
    float m00;
    int shift;  // texels moved along u
  } cases[] = {{0, 0}, {0.5f, 1}, {-1.0f, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m00);
    Stage(0, D3DTSS_BUMPENVMAT00, F2D(c.m00));
    Clear();
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, fvf, v, 4, 0), D3D_OK);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(At(x, 6), Stored(cols[((x / 4 + c.shift) % 4 + 4) % 4])) << x;
  }
  // With luminance the looked-up colour is scaled by LSCALE (the format has no luminance: 1).
  Stage(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
  Stage(0, D3DTSS_BUMPENVLSCALE, F2D(0.5f));
  Stage(0, D3DTSS_BUMPENVMAT00, F2D(0));
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, fvf, v, 4, 0), D3D_OK);
  EXPECT_EQ(At(1, 6), Stored(0x800000));
}

TEST_P(D3DPixels, RenderToTextureThenCopyAndDraw) {
  // A texture that is a 3D target with its own z-buffer, as the water's reflection has.
  IDirectDrawSurface7* rt = Target(8, 8, bits_ == 16 ? Format565() : FormatX888(), 16, DDSCAPS_TEXTURE);
  IDirectDrawSurface7* back = target_;
  ASSERT_EQ(device_->SetRenderTarget(rt, 0), D3D_OK);
  D3DVIEWPORT7 vp = {0, 0, 8, 8, 0, 1};
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0), D3D_OK);
  ASSERT_EQ(Quad(2, 2, 6, 6, 0xFFFF0000, 0, 0, 1, 1, 0.25f), D3D_OK);
  // The pixels and depth values are there at once, for Lock and Blt.
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(rt->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
  rt->Unlock(nullptr);
  EXPECT_EQ(At(3, 3, rt), Stored(0xFF0000));
  EXPECT_EQ(At(1, 1, rt), Stored(0x00FF00));
  DDSCAPS2 zc{};
  zc.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* z = nullptr;
  ASSERT_EQ(rt->GetAttachedSurface(&zc, &z), DD_OK);
  ASSERT_EQ(z->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
  auto* depth = static_cast<uint16_t*>(d.lpSurface);
  EXPECT_EQ(depth[3 * (d.lPitch / 2) + 3], 16384);
  EXPECT_EQ(depth[0], 65535);
  z->Unlock(nullptr);
  IDirectDrawSurface7* zcopy = Surface(8, 8, DDSCAPS_ZBUFFER, FormatDepth(16));
  ASSERT_EQ(zcopy->Blt(nullptr, z, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Pixels(zcopy).ReadPixel(3, 3), 16384u);
  z->Release();

  // Back to the screen: copy the rendering into a texture and draw it there.
  ASSERT_EQ(device_->SetRenderTarget(back, 0), D3D_OK);
  vp = {0, 0, 16, 16, 0, 1};
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  IDirectDrawSurface7* copy = Surface(8, 8, DDSCAPS_TEXTURE, bits_ == 16 ? Format565() : FormatX888());
  ASSERT_EQ(copy->BltFast(0, 0, rt, nullptr, DDBLTFAST_WAIT), DD_OK);
  device_->SetTexture(0, copy);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool red = x >= 2 && x < 6 && y >= 2 && y < 6;
      ASSERT_EQ(At(x, y), Stored(red ? 0xFF0000 : 0x00FF00)) << x << "," << y;
    }
  EXPECT_EQ(At(12, 12), Stored(kBackground));
}

#if defined(__SSE2__)
// Wrapped texture coordinates lose their whole repeats by a floor of two lanes at a time, which
// must be std::floor's to the bit: halves round to even on the way, zeros keep their sign, and
// numbers too large to have a fraction (and NaNs) come back as they went.
TEST(D3DRasterSetUp, FloorOfTwoLanesIsStdFloor) {
  const double inf = std::numeric_limits<double>::infinity(), big = 4503599627370496.0;  // 2^52
  const double cases[] = {0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 0.75, -0.75, 1.0, -1.0, 2.5, -2.5, 3.5, -3.5,
                          1e-300, -1e-300, 123456.999, -123456.001, big - 0.5, -(big - 0.5), big / 2 + 0.5,
                          -(big / 2 + 0.5), big, -big, big * 3, -big * 3, inf, -inf};
  auto bits = [](double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (double v : cases) {
    alignas(16) double out[2];
    _mm_store_pd(out, win::d3d::raster::FloorPair(_mm_setr_pd(v, -v)));
    EXPECT_EQ(bits(out[0]), bits(std::floor(v))) << v;
    EXPECT_EQ(bits(out[1]), bits(std::floor(-v))) << -v;
  }
  alignas(16) double out[2];
  _mm_store_pd(out, win::d3d::raster::FloorPair(_mm_set1_pd(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}
#endif

// Pre-transformed vertices at the corners of the bounds get a clip-space position (worked back
// from the screen one as the device does) that is finite, inside the guard band (4 w) and not
// in front of the nearest w (1e-6); odd viewports have no bounds.
TEST(D3DRasterSetUp, TransformedVerticesInsideTheBoundsNeedNoClipping) {
  struct Viewport {
    float left, top, half_width, half_height;
  };
  const Viewport good[] = {{0, 0, 320, 240}, {0, 0, 8, 8}, {3, 7, 0.5f, 0.5f}, {4096, 100, 1.5f, 2000}, {1e6f, 0, 3, 5}};
  for (const Viewport& p : good) {
    float lo[4], hi[4];
    win::d3d::TransformedInsideBounds(p.left, p.top, p.half_width, p.half_height, lo, hi);
    ASSERT_LT(lo[0], p.left) << p.left;
    ASSERT_GT(hi[0], p.left + 2 * p.half_width) << p.left;
    for (float x : {lo[0], hi[0]})
      for (float y : {lo[1], hi[1]})
        for (float z : {lo[2], hi[2]})
          for (float rhw : {lo[3], hi[3]}) {
            const float w = 1.0f / rhw;
            const float c[4] = {((x - p.left) / p.half_width - 1.0f) * w, (1.0f - (y - p.top) / p.half_height) * w,
                                z * w, w};
            for (float v : c) ASSERT_TRUE(std::isfinite(v)) << x << "," << y << "," << z << "," << rhw;
            for (float side : {c[0] + 4.0f * w, 4.0f * w - c[0], c[1] + 4.0f * w, 4.0f * w - c[1]})
              ASSERT_GE(side, 0.0f) << x << "," << y << "," << rhw;
            ASSERT_GE(w - 1.0e-6f, 0.0f) << rhw;
          }
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Viewport odd[] = {{0, 0, 0, 8}, {0, 0, 8, 0}, {nan, 0, 8, 8}, {0, inf, 8, 8}, {0, 0, 1e9f, 8}};
  for (const Viewport& p : odd) {
    float lo[4], hi[4];
    win::d3d::TransformedInsideBounds(p.left, p.top, p.half_width, p.half_height, lo, hi);
    bool empty = false;
    for (int i = 0; i < 4; ++i) empty = empty || !(lo[i] <= hi[i]);
    EXPECT_TRUE(empty) << p.left << "," << p.top << "," << p.half_width << "," << p.half_height;
  }
}

}  // namespace
}  // namespace d3d_test
