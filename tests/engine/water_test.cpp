#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>

#include "engine/files/paths.h"
#include "engine/graphics/display.h"
#include "engine/graphics/textures.h"
#include "engine/terrain/map.h"
#include "tests/support/picture.h"
#include "tests/support/pixel_views.h"
#include "tests/support/map_fixture.h"
#include "tools/bmp/bmp_writer.h"
#include "tools/map/map_writer.h"

using namespace win;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;

// Four columns by three rows: column 0 a red block of height 2 whose east wall faces the water,
// columns 1 to 3 a green floor at -1 under water at level 0. Column 1 is the shore (its
// diagonal neighbours include land); column 3 is open water.
tools::MapText Pond() {
  tools::MapText m;
  m.Resize(4, 3);
  m.textures = {{"red.bmp"}, {"green.bmp"}};
  m.water_level = 0.0f;
  m.water_alpha = 1.0f;
  m.water_mirror = 1;
  const int uv[4][2] = {{0, 16}, {0, 0}, {16, 16}, {16, 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      tools::MapCellText& cell = m.Cell(c, r);
      std::memcpy(cell.top_uv, uv, sizeof uv);
      std::memcpy(cell.east_uv, uv, sizeof uv);
      const bool land = c == 0;
      for (float& h : cell.heights) h = land ? 2.0f : -1.0f;
      cell.top = land ? 1 : 2;
      cell.east = land ? 1 : 0;
      cell.water = land ? 0 : 1;
    }
  return m;
}

class WaterTest : public testing_support::MapFixture {
 protected:
  explicit WaterTest(int screen_bits = 32) : MapFixture(screen_bits) {}
  void SetUp() override {
    MapFixture::SetUp();
    WriteTexture("red.bmp", 16, 16, kRed);
    WriteTexture("green.bmp", 16, 16, kGreen);
    WriteTexture("white.bmp", 16, 16, 0xFFFFFF);
    // Blue in the first half of v, yellow in the second.
    dir_.Write("texture/stripes.bmp",
               tools::WriteBmp24(16, 16, [](int, int y) { return y < 8 ? kBlue : kYellow; }, true));
    // Heights that fall by 127 a pixel (modulo 256): a constant du of 127, dv 0.
    dir_.Write("texture/ramp.bmp", tools::WriteBmp24(16, 16, [](int x, int) { return (129u * x) & 0xFF; }));
  }

  IDDSurface* Texture(const char* name, bool bump = false) {
    IDDSurface* s = nullptr;
    if (bump)
      D3D_LoadEnvBump(GetPath(PATH_TEXTURE, name), &s);
    else
      EXPECT_EQ(D3D_LoadTexture(GetPath(PATH_TEXTURE, name), &s), 0);
    return s;
  }

  // Hands the map a texture and drops the test's own reference: the map keeps it alive.
  void GiveWater(IMap& map, const char* name, bool bump = false) {
    IDDSurface* s = Texture(name, bump);
    ASSERT_NE(s, nullptr);
    map.SetWaterTexture(s);
    s->Release();
  }

  // The camera east of the pond, looking west and down at the block.
  void Render(IMap& map, DWORD cull = D3DCULL_CCW, float fade = 1.0f) {
    const D3DVECTOR eye(7.0f, 2.5f, -1.5f), look_at(1.5f, 0.0f, -1.5f), up(0, 1, 0);
    D3D_SetProjection(0.1f, 100.0f, 1.0f);
    D3D_SetView(&eye, &look_at, &up);
    D3D_BeginScene();
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
    D3D_SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
    D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, cull);
    // Screen-linear coordinates, so that the reflection lies exactly where the corners project.
    D3D_SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 0);
    D3D_SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    D3D_SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    EXPECT_EQ(map.Draw(fade, 1), 1);
    D3D_EndScene();
  }

  // The screen position of a point on the water.
  static void Screen(float x, float z, int* sx, int* sy) {
    D3DVECTOR out;
    D3D_ProjectToScreen(out, D3DVECTOR(x, 0.0f, z), nullptr);
    *sx = static_cast<int>(out.x);
    *sy = static_cast<int>(out.y);
  }
  static DWORD Pixel(int x, int y) {
    IDDSurface* back = DD_GetBackBuffer();
    DDSURFACEDESC2 desc = EmptySurfaceDesc();
    if (back->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != 0) return 0xDEADBEEF;
    const DWORD argb = testing_support::LockedPixels(desc, static_cast<int>(desc.dwWidth), static_cast<int>(desc.dwHeight)).ReadArgb(x, y);
    back->Unlock(nullptr);
    return argb & 0xFFFFFF;
  }
  static DWORD PixelAt(float x, float z) {
    int sx, sy;
    Screen(x, z, &sx, &sy);
    return Pixel(sx, sy);
  }
  // The first row, going down the screen (toward the eye) from the point's row, whose pixel is
  // no longer red.
  static int RedEdge(float x, float z) {
    int sx, sy;
    Screen(x, z, &sx, &sy);
    for (int y = sy; y < 480; ++y)
      if (Pixel(sx, y) != kRed) return y;
    return -1;
  }
};

class Water16Test : public WaterTest {
 protected:
  Water16Test() : WaterTest(16) {}
};

bool Near(DWORD a, DWORD b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

}  // namespace

// The mesh: water cells keep their flag only with a corner under the water, shared corners are
// one vertex, and the shore is 20 % more transparent.
TEST_F(WaterTest, MeshMergedWithAFainterShore) {
  tools::MapText m = Pond();
  m.water_alpha = 0.5f;
  m.water_colour[0] = 0.2f;
  m.Cell(0, 0).water = 1;  // land above the water: no water cell
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  ASSERT_NE(map.water, nullptr);
  EXPECT_EQ(map.cells[0].water, 0);
  EXPECT_EQ(map.water->vertex_count, 4 * 4);  // a 3×3-cell block has 4×4 corners
  EXPECT_EQ(map.water->index_count, 9 * 6);
  EXPECT_EQ(map.water->level, 0.0f);
  EXPECT_EQ(map.water->mirror, 1);
  EXPECT_NE(map.water->render_texture, nullptr);
  EXPECT_NE(map.water->copy_texture, nullptr);
  EXPECT_EQ(map.water->render_texture->GetWidth(), 512);
  for (int i = 0; i < map.water->vertex_count; ++i) {
    const WaterVertex& v = map.water->vertices[i];
    const WaterCorner& g = map.water->corners[i];
    SCOPED_TRACE(testing::Message() << "column " << g.column << " row " << g.row << " corner " << g.corner);
    EXPECT_EQ(v.y, 0.0f);
    // The shore column made the vertices at x 1 and 2; column 2 those at x 3 and 4.
    const DWORD alpha = v.x < 2.5f ? 102 : 127;  // 0.5 × 255 × 0.8 and 0.5 × 255
    EXPECT_EQ(v.diffuse, (alpha << 24) | 0x33FFFFu);
    EXPECT_EQ(g.column, v.x < 2.5f ? 1 : v.x < 3.5f ? 2 : 3) << v.x;
  }
  // Every index names a vertex.
  for (int i = 0; i < map.water->index_count; ++i) EXPECT_LT(map.water->indices[i], map.water->vertex_count);
}

TEST_F(WaterTest, NoWaterCellsNoWaterRecord) {
  tools::MapText m = Pond();
  m.water_level = -2.0f;  // under the floor
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  EXPECT_EQ(map.water, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(map.cells[i].water, 0);
  Render(map);  // terrain only
  EXPECT_EQ(PixelAt(3.5f, -1.5f), kGreen);
}

// More vertices than 16-bit indices reach: the map loads without water.
TEST_F(WaterTest, TooManyWaterVerticesAreRefused) {
  tools::MapText m;
  m.cell_size = 252;  // through the water flag
  m.Resize(32767, 1);  // 2 × 32768 corners
  for (auto& c : m.cells) c.water = 1;
  m.water_level = 1.0f;
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  EXPECT_EQ(map.water, nullptr);
  EXPECT_NE(Log().find("the water has 65536 vertices"), std::string::npos) << Log();
}

// The map and its user each hold a reference of the water texture and each release their own.
TEST_F(WaterTest, WaterTextureReferenceForEachHolder) {
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  IDDSurface* water = Texture("white.bmp");
  ASSERT_NE(water, nullptr);
  map.SetWaterTexture(water);
  EXPECT_EQ(water->GetRefCount(), 2);
  map.SetWaterTexture(water);  // the same one again: still one reference for the map
  EXPECT_EQ(water->GetRefCount(), 2);
  IDDSurface* other = Texture("stripes.bmp");
  map.SetWaterTexture(other);  // the old one is dropped by the map
  EXPECT_EQ(water->GetRefCount(), 1);
  EXPECT_EQ(other->GetRefCount(), 2);
  map.SetWaterTexture(water);
  map.Release();
  EXPECT_EQ(map.GetWaterTexture(), nullptr);
  EXPECT_EQ(water->GetRefCount(), 1);  // the user's reference is still good
  EXPECT_EQ(other->GetRefCount(), 1);
  EXPECT_EQ(DD_FindSurface(nullptr, GetPath(PATH_TEXTURE, "white.bmp")), water);
  water->Release();
  other->Release();
  EXPECT_EQ(DD_FindSurface(nullptr, GetPath(PATH_TEXTURE, "white.bmp")), nullptr);
}

// Two stages: the reflection of the block's wall shows in the water below the wall, mirrored at
// the water level; further out the mirrored rays pass over the block and show the clear colour.
TEST_F(WaterTest, ReflectionShowsTheTerrainMirrored) {
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  GiveWater(map, "white.bmp");
  map.SetWaterReflect(1);
  Render(map);
  // From the eye (7, 2.5) a ray off the water at x reaches the wall (x = 1) at height
  // 2.5 (x - 1) / (7 - x): 1.35 at 3.1 (on the wall), 2.34 at 3.9 (over the block).
  EXPECT_EQ(PixelAt(3.1f, -1.5f), kRed);
  EXPECT_EQ(PixelAt(3.9f, -1.5f), 0u);
  // Where the mirrored wall top lies: height 2 at x = 11/3.
  int sx, sy;
  Screen(11.0f / 3.0f, -1.5f, &sx, &sy);
  EXPECT_NEAR(RedEdge(3.1f, -1.5f), sy, 3);
  // Without the reflect switch the water shows its texture.
  map.SetWaterReflect(0);
  Render(map);
  EXPECT_EQ(PixelAt(3.1f, -1.5f), 0xFFFFFFu);
}

// Bump mapping shifts the reflection by the du/dv map through the bump matrix.
TEST_F(WaterTest, BumpMapShiftsTheReflection) {
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  GiveWater(map, "white.bmp");
  map.SetWaterReflect(1);
  Render(map);
  const int plain_edge = RedEdge(3.1f, -1.5f);
  GiveWater(map, "ramp.bmp", true);
  ASSERT_NE(map.GetWaterTexture(), nullptr);
  map.SetWaterBump(1);
  Render(map);
  EXPECT_EQ(PixelAt(3.1f, -1.5f), kRed);
  EXPECT_EQ(PixelAt(3.95f, -1.5f), 0u);
  const int bump_edge = RedEdge(3.1f, -1.5f);
  // A shift of 0.02 of the 480 rows in v.
  EXPECT_GE(std::abs(bump_edge - plain_edge), 6) << plain_edge << " " << bump_edge;
  EXPECT_LE(std::abs(bump_edge - plain_edge), 14) << plain_edge << " " << bump_edge;
  // With the bump switch off the du/dv map is only the colour texture of stage 0, and with the
  // reflect switch off it is never used for bumps: no reflection either way.
  map.SetWaterBump(0);
  Render(map);
  EXPECT_NE(PixelAt(3.1f, -1.5f), kRed);
  map.SetWaterBump(1);
  map.SetWaterReflect(0);
  Render(map);
  EXPECT_NE(PixelAt(3.1f, -1.5f), kRed);
}

// Plain water: the texture scrolls with the map's v offset; the shore lets 20 % of the floor
// through.
TEST_F(WaterTest, PlainWaterScrollsItsTexture) {
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  GiveWater(map, "stripes.bmp");
  Render(map);
  EXPECT_EQ(PixelAt(3.5f, -1.5f), kBlue);  // v from 1/8 to 2/8
  // The shore: 0.8 of the water over the block's red wall behind it.
  EXPECT_TRUE(Near(PixelAt(1.5f, -1.5f), 0x3300CC, 2)) << std::hex << PixelAt(1.5f, -1.5f);
  map.SetWaterScroll(0.0f, 0.5f);
  Render(map);
  EXPECT_EQ(PixelAt(3.5f, -1.5f), kYellow);
}

// A device with one blend stage and no bump mapping draws the water texture alone.
TEST_F(WaterTest, OneStageDeviceDrawsTheTextureAlone) {
  win::d3d::TestSettings settings;
  settings.one_texture_stage = true;
  settings.no_bump_mapping = true;
  ASSERT_EQ(ChangeMode(1, settings), 0);
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  GiveWater(map, "stripes.bmp");
  map.SetWaterReflect(1);
  map.SetWaterBump(1);
  Render(map);
  EXPECT_EQ(PixelAt(3.1f, -1.5f), kBlue);
}

// A model that faces the camera turns toward it (the camera looks along -x, the quad stands in
// the x-y plane); one that does not is seen edge-on. The models' blend states come back as they
// were.
TEST_F(WaterTest, CameraFacingModelTurnsToTheCamera) {
  WriteModel("quad.bqm", testing_support::OneQuadModelFile());
  for (int face : {0, 1}) {
    SCOPED_TRACE(face);
    tools::MapText m = Pond();
    m.models = {{"quad.bqm", 2, 1, face, 0}};
    m.water_level = -2.0f;  // no water, which would leave its own blend states
    m.Cell(0, 1).model = 1;  // on the block, at (0.5, 2, -1.5)
    IMap map;
    ASSERT_EQ(Load(map, m), 1) << Log();
    D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
    D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    Render(map, D3DCULL_NONE);
    D3DVECTOR centre;
    D3D_ProjectToScreen(centre, D3DVECTOR(0.5f, 2.5f, -1.5f), nullptr);
    // White over the clear colour above the block.
    EXPECT_EQ(Pixel(static_cast<int>(centre.x), static_cast<int>(centre.y)), face ? 0xFFFFFFu : 0x808080u);
    DWORD src = 0, dest = 0, zwrite = 0;
    D3D_GetRenderState(D3DRENDERSTATE_SRCBLEND, &src);
    D3D_GetRenderState(D3DRENDERSTATE_DESTBLEND, &dest);
    D3D_GetRenderState(D3DRENDERSTATE_ZWRITEENABLE, &zwrite);
    EXPECT_EQ(src, static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(dest, static_cast<DWORD>(D3DBLEND_ZERO));
    EXPECT_EQ(zwrite, 1u);
  }
}

// Hidden or fully faded maps draw nothing.
TEST_F(WaterTest, HiddenOrFadedMapsAreNotDrawn) {
  IMap map;
  EXPECT_EQ(map.Draw(1.0f, 1), 0);  // nothing loaded
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  map.SetVisible(0);
  EXPECT_EQ(map.Draw(1.0f, 1), 0);
  map.SetVisible(1);
  EXPECT_EQ(map.Draw(0.0f, 1), 0);
}

// A fade between 0 and 1 takes the terrain's alpha from the texture factor for that draw only.
TEST_F(WaterTest, FadeThroughTheTextureFactor) {
  tools::MapText m = Pond();
  m.water_level = -2.0f;
  IMap map;
  ASSERT_EQ(Load(map, m), 1) << Log();
  D3D_SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
  D3D_SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  D3D_SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  D3D_SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, 0x12345678);
  Render(map, D3DCULL_CCW, 0.5f);
  D3DVECTOR top;
  D3D_ProjectToScreen(top, D3DVECTOR(0.5f, 2.0f, -1.5f), nullptr);
  // Half of the red block top over the grey clear colour.
  const DWORD blended = Pixel(static_cast<int>(top.x), static_cast<int>(top.y));
  EXPECT_TRUE(Near(blended, 0xBF4040, 2)) << std::hex << blended;
  DWORD factor = 0, arg = 0;
  D3D_GetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, &factor);
  d3d_->device->GetTextureStageState(0, D3DTSS_ALPHAARG2, &arg);
  EXPECT_EQ(factor, 0x12345678u);
  EXPECT_EQ(arg, D3DTA_CURRENT);
}

// On a 16-bit display the reflection textures take a 16-bit format and show the same picture.
TEST_F(Water16Test, ReflectionOnASixteenBitDisplay) {
  IMap map;
  ASSERT_EQ(Load(map, Pond()), 1) << Log();
  ASSERT_NE(map.water->render_texture, nullptr);
  const DDPIXELFORMAT format = testing_support::SurfacePixelFormat(map.water->render_texture);
  EXPECT_EQ(format.dwRGBBitCount, 16u);
  EXPECT_EQ(format.dwFlags, DDPF_RGB);
  GiveWater(map, "white.bmp");
  map.SetWaterReflect(1);
  Render(map);
  EXPECT_EQ(PixelAt(3.1f, -1.5f), kRed);
  EXPECT_EQ(PixelAt(3.9f, -1.5f), 0u);
}
