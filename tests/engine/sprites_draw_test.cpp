// Sprite drawing: 2D blits in the draw modes with mirroring, depth order and drawn marks on 16-
// and 32-bit back buffers; 3D sprites as textured quads batched per texture and mode in the four
// blend passes, read from the device's calls and the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/graphics/antimap.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "engine/sprites/sprite.h"
#include "tests/engine/sprites_support.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/display_fixture.h"
#include "tests/support/pixel_views.h"

namespace {

using namespace win;
using namespace sprites_test;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kMagenta = 0xFF00FF,
                   kCyan = 0x00FFFF, kBackground = 0x406080;
// 4 x 2, black (the key) at (3, 0) and (1, 1).
const uint32_t kPicture[2][4] = {{kRed, kGreen, kBlue, 0}, {kWhite, 0, kMagenta, kCyan}};

std::string PictureBmp() {
  return tools::WriteBmp24(4, 2, [](int x, int y) { return kPicture[y][x]; });
}

platform::PixelFormat FormatOf(IDDSurface* s) {
  return testing_support::PixelFormatOf(testing_support::SurfacePixelFormat(s));
}

// What the blends of the surface layer make of one pixel, field by field as the blitters work.
uint32_t Expected(const platform::PixelFormat& f, int mode, uint32_t src, uint32_t dst, int alpha) {
  const uint32_t s = f.Pack(0xFF000000 | src), d = f.Pack(0xFF000000 | dst);
  if (src == 0 || mode == 0) return f.Unpack(src == 0 ? d : s) & 0xFFFFFF;
  const uint32_t a = static_cast<uint32_t>(alpha) + 1;
  uint32_t out = 0;
  for (uint32_t mask : {f.r_mask, f.g_mask, f.b_mask}) {
    const int shift = __builtin_ctz(mask);
    const uint32_t top = mask >> shift, sv = (s & mask) >> shift, dv = (d & mask) >> shift;
    uint32_t v = 0;
    if (mode == 1) v = (sv * a + dv * (256 - a)) >> 8;
    if (mode == 2) v = std::min(top, dv + ((sv * a) >> 8));
    if (mode == 3) v = dv > ((sv * a) >> 8) ? dv - ((sv * a) >> 8) : 0;
    out |= v << shift;
  }
  return f.Unpack(out) & 0xFFFFFF;
}

class SpriteDraw2DTest : public testing_support::DisplayFixture, public ::testing::WithParamInterface<int> {
 protected:
  SpriteDraw2DTest() : DisplayFixture(GetParam()) {}
  void SetUp() override {
    DisplayFixture::SetUp();
    InitSpritePool();
    back_ = DD_GetBackBuffer();
    ASSERT_NE(back_, nullptr);
    dir_.Write("sprite/pic.bmp", PictureBmp());
    // An L of white with an inner corner at (4, 3), and its edge map, for mode 4.
    auto step = [](int x, int y) { return (x < 4 || y >= 4) ? kWhite : 0u; };
    dir_.Write("sprite/step.bmp", tools::WriteBmp24(8, 8, step));
    platform::PixelImage image(8, 8, platform::PixelFormat::Xrgb8888());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) image.view().WritePixel(x, y, step(x, y));
    std::vector<uint8_t> map;
    ASSERT_TRUE(BuildAntiMap(testing_support::AsPixelView(image.view()), &map));
    dir_.Write("sprite/step.ant", std::string(map.begin(), map.end()));
    Clear();
  }
  void TearDown() override {
    ReleaseAllSprites();
    DisplayFixture::TearDown();
  }
  void Clear() { back_->Fill(nullptr, 0x00806040); }  // kBackground as a COLORREF
  // The background as the surface holds it.
  uint32_t Background() { return SurfaceRgb(back_, 0, 0); }
  // A sprite of a picture in image mode `mode` (part offset 1, 2), showing frame 1.
  ISprite* Make(int mode, const char* picture = "pic.bmp", int w = 4, int h = 2) {
    const std::string name = "s.kel";
    kel::Source s;
    s.images = {{picture, mode}};
    s.parts = {MakePart(0, 1, 0, 0, w, h, 1, 2)};
    s.animations = {{"a", "p1"}};
    WriteKel(dir_, name, s);
    ISprite* sprite = CreateSprite(name.c_str(), 0);
    EXPECT_NE(sprite, nullptr);
    if (sprite) sprite->SetAnimation("a", kSpriteVisible | kSpriteAnimating, 0);
    return sprite;
  }

  IDDSurface* back_ = nullptr;
};

TEST_P(SpriteDraw2DTest, DrawModesBlendEachPartWithTheSpritesAlpha) {
  const platform::PixelFormat format = FormatOf(back_);
  struct Case {
    int image_mode, blend_mode, drawn_as;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 0}, {0, 1, 1}, {2, 1, 1},
               {3, 2, 2}, {0, 3, 3}, {2, 4, 2}, {1, 4, 1}};
  for (const Case& c : cases) {
    Clear();
    ISprite* s = Make(c.image_mode);
    s->SetScreenPos(10, 20)->SetAlpha(150)->SetBlendMode(c.blend_mode);
    s->Draw(back_);
    const std::string what = "image " + std::to_string(c.image_mode) + " blend " + std::to_string(c.blend_mode);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(SurfaceRgb(back_, 11 + x, 22 + y), Expected(format, c.drawn_as, kPicture[y][x], Background(), 150))
            << what << " at " << x << "," << y;
    EXPECT_EQ(SurfaceRgb(back_, 10, 22), Background()) << what;
    EXPECT_EQ(SurfaceRgb(back_, 15, 23), Background()) << what;
    RECT r;
    s->GetRect(&r);
    EXPECT_EQ(r.left, 11);
    EXPECT_EQ(r.top, 22);
    EXPECT_EQ(r.right, 15);
    EXPECT_EQ(r.bottom, 24);
    ISprite::Release(s);
  }
}

TEST_P(SpriteDraw2DTest, ModeFourSmoothsOnlyWithBlendModeFour) {
  ISprite* s = Make(4, "step.bmp", 8, 8);
  s->SetScreenPos(10, 20);
  auto block = [&] {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 8; ++y)
      for (uint32_t p : Row(back_, 11, 22 + y, 8)) pixels.push_back(p);
    return pixels;
  };
  s->Draw(back_);
  const std::vector<uint32_t> plain = block();
  EXPECT_EQ(plain[3 * 8 + 4], Background());  // the corner is keyed out
  EXPECT_EQ(plain[0], Expected(FormatOf(back_), 0, kWhite, Background(), 0));
  Clear();
  s->SetBlendMode(4);
  s->Draw(back_);
  const std::vector<uint32_t> smooth = block();
  // The corner and the keyed pixels along the edges from it take some of their neighbours;
  // the picture's own pixels stay.
  EXPECT_NE(smooth[3 * 8 + 4], Background());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const size_t i = static_cast<size_t>(y * 8 + x);
      if (x < 4 || y >= 4) {
        EXPECT_EQ(smooth[i], plain[i]) << x << "," << y;
      }
    }
}

TEST_P(SpriteDraw2DTest, MirroringTurnsThePartsAndTheirOffsets) {
  const uint32_t bg = Background();
  const platform::PixelFormat f = FormatOf(back_);
  auto c = [&](uint32_t rgb) { return Expected(f, 0, rgb, bg, 0); };
  struct Case {
    DWORD flags;
    int x, y;  // where the drawn block begins: offsets (1, 2) become -(4 + 1), -(2 + 2)
    std::vector<uint32_t> top, bottom;
  } cases[] = {
      {0, 11, 22, {c(kRed), c(kGreen), c(kBlue), bg}, {c(kWhite), bg, c(kMagenta), c(kCyan)}},
      {kSpriteMirrorLeftRight, 5, 22, {bg, c(kBlue), c(kGreen), c(kRed)}, {c(kCyan), c(kMagenta), bg, c(kWhite)}},
      {kSpriteMirrorTopBottom, 11, 16, {c(kWhite), bg, c(kMagenta), c(kCyan)}, {c(kRed), c(kGreen), c(kBlue), bg}},
      {kSpriteMirrorLeftRight | kSpriteMirrorTopBottom, 5, 16, {c(kCyan), c(kMagenta), bg, c(kWhite)},
       {bg, c(kBlue), c(kGreen), c(kRed)}},
  };
  for (const Case& k : cases) {
    Clear();
    ISprite* s = Make(0);
    s->flags |= k.flags;
    s->SetScreenPos(10, 20)->Draw(back_);
    EXPECT_EQ(Row(back_, k.x, k.y, 4), k.top) << k.flags;
    EXPECT_EQ(Row(back_, k.x, k.y + 1, 4), k.bottom) << k.flags;
    RECT r;
    s->GetRect(&r);
    EXPECT_EQ(r.left, k.x);
    EXPECT_EQ(r.top, k.y);
    ISprite::Release(s);
  }
}

TEST_P(SpriteDraw2DTest, DeeperSpritesAreDrawnFirstAndEachOnceAFrame) {
  kel::Source src;
  dir_.Write("sprite/red.bmp", tools::WriteBmp24(4, 4, [](int, int) { return kRed; }));
  dir_.Write("sprite/blue.bmp", tools::WriteBmp24(4, 4, [](int, int) { return kBlue; }));
  src.images = {{"red.bmp", 0}, {"blue.bmp", 0}};
  src.parts = {MakePart(0, 1, 0, 0, 4, 4, 0, 0), MakePart(1, 2, 0, 0, 4, 4, 0, 0)};
  WriteKel(dir_, "two.kel", src);
  ISprite* front = CreateSprite("two.kel", 1);
  ISprite* back = CreateSprite("two.kel", 1);
  ISprite* hidden = CreateSprite("two.kel", 1);
  front->frame = 2;
  back->frame = 1;
  hidden->frame = 1;
  front->Show(1)->SetScreenPos(10, 10, 0.2f);
  back->Show(1)->SetScreenPos(12, 10, 0.5f);  // overlaps the front sprite's right half
  hidden->SetScreenPos(30, 10, 0.9f);         // not visible
  const platform::PixelFormat f = FormatOf(back_);
  DrawAllSprites();
  EXPECT_EQ(SurfaceRgb(back_, 13, 12), f.Unpack(f.Pack(0xFF000000 | kBlue)) & 0xFFFFFF);  // the front one on top
  EXPECT_EQ(SurfaceRgb(back_, 15, 12), f.Unpack(f.Pack(0xFF000000 | kRed)) & 0xFFFFFF);
  EXPECT_EQ(SurfaceRgb(back_, 31, 12), Background());
  RECT r;
  hidden->GetRect(&r);
  EXPECT_EQ(r.right, -1);
  // Drawn once: a second call this frame leaves the buffer alone, until the marks are cleared.
  Clear();
  DrawAllSprites();
  EXPECT_EQ(SurfaceRgb(back_, 13, 12), Background());
  UpdateAllSprites(0);
  DrawAllSprites();
  EXPECT_NE(SurfaceRgb(back_, 13, 12), Background());
  // A frame without parts draws nothing and reports an empty rectangle.
  front->frame = 7;
  front->Draw(back_);
  front->GetRect(&r);
  EXPECT_EQ(r.left, 9999);
  EXPECT_EQ(r.top, 9999);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, SpriteDraw2DTest, ::testing::Values(16, 32));

// --- 3D ------------------------------------------------------------------------------------------

class SpriteDraw3DTest : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    InitSpritePool();
    SetSprite3D(1);
    const D3DVECTOR eye(0, 0, -10), look(0, 0, 0), up(0, 1, 0);
    D3D_SetView(&eye, &look, &up);
    for (const auto& [name, colours] : std::map<std::string, std::pair<uint32_t, uint32_t>>{
             {"a.bmp", {kRed, kBlue}}, {"b.bmp", {kGreen, kGreen}}, {"c.bmp", {kRed, kRed}}, {"d.bmp", {0, kGreen}}}) {
      kel::Picture p;
      p.width = 8;
      p.height = 4;
      p.pattern = "halves";
      p.colours[0] = colours.first;
      p.colours[1] = colours.second;
      dir_.Write("sprite/" + name, kel::MakePicture(p));
    }
  }
  void TearDown() override {
    ReleaseAllSprites();
    SetSprite3D(1);
    D3DFixture::TearDown();
  }
  // A 3D sprite file: images a (mode 0), b (2), c (3), d (4); frame n shows image n - 1 whole,
  // its corner at (-4, -2) from the sprite.
  void WriteFile(bool is_3d = true) {
    kel::Source s;
    s.is_3d = is_3d;
    s.images = {{"a.bmp", 0}, {"b.bmp", 2}, {"c.bmp", 3}, {"d.bmp", 4}};
    for (int i = 0; i < 4; ++i) s.parts.push_back(MakePart(i, i + 1, 0, 0, 8, 4, -4, -2));
    WriteKel(dir_, is_3d ? "x.kel" : "flat.kel", s);
  }
  ISprite* Make(int frame, int blend, int alpha = 255, DWORD flags = 0, const char* name = "x.kel") {
    ISprite* s = CreateSprite(name, 1);
    EXPECT_NE(s, nullptr);
    s->frame = frame;
    s->flags = kSpriteVisible | flags;
    s->SetBlendMode(blend)->SetAlpha(alpha);
    return s;
  }
  void BeginScene() {
    ASSERT_EQ(D3D_BeginScene(), 0);
    D3D_Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | kBackground, 1.0f, 0);
  }
  IDDSurface* Back() { return DD_GetBackBuffer(); }
};

TEST_F(SpriteDraw3DTest, QuadsAreBatchedPerTextureAndModeInTheFourPasses) {
  WriteFile();
  ISprite* s1 = Make(1, 0);                              // a, opaque
  ISprite* s2 = Make(2, 1);                              // b is additive and stays so
  Make(1, 1);                                            // a with alpha
  Make(3, 0);                                            // c, subtract
  Make(4, 0);                                            // d: mode 4 without smoothing is opaque
  Make(1, 0);                                            // a again: the first batch
  ISprite* s7 = Make(1, 3, 100);                         // a, subtract, shaded by its alpha
  ISprite* s8 = Make(2, 2, 255, kSpriteMirrorLeftRight);  // b, additive, mirrored
  const SpriteDef* def = s1->def;
  std::map<IDirectDrawSurface7*, std::string> names;
  for (int i = 0; i < 4; ++i) names[def->images[i]->surface->GetInterface()] = std::string(1, static_cast<char>('a' + i));
  names[nullptr] = "none";

  BeginScene();
  DeviceRecorder recorder;
  DrawAllSprites();
  D3D_EndScene();

  std::vector<std::string> calls;
  for (const DeviceCall& c : recorder.device().calls) {
    switch (c.kind) {
      case DeviceCall::RenderState: calls.push_back("rs " + std::to_string(c.a) + "=" + std::to_string(c.b)); break;
      case DeviceCall::StageState: calls.push_back("tss " + std::to_string(c.a) + "=" + std::to_string(c.b)); break;
      case DeviceCall::Texture: calls.push_back("tex " + names[c.texture]); break;
      case DeviceCall::Draw:
        calls.push_back("draw " + std::to_string(c.indices.size()) + "/" + std::to_string(c.vertex_count));
        EXPECT_EQ(c.type, D3DPT_TRIANGLELIST);
        EXPECT_EQ(c.fvf, 0x1C4u);
        break;
    }
  }
  const std::vector<std::string> expected = {
      "tss 17=1", "tss 16=1",                                               // point filters
      "rs 27=0", "rs 7=1", "rs 14=1", "rs 19=2", "rs 20=1", "rs 41=1",     // opaque pass
      "tex d", "draw 6/32", "tex a", "draw 12/32",                          // the batch made last first
      "rs 27=1", "rs 14=0", "rs 19=5", "rs 20=6", "tex a", "draw 6/32",    // alpha
      "rs 19=5", "rs 20=2", "tex b", "draw 12/32",                          // add
      "rs 19=1", "rs 20=4", "tex a", "draw 6/32", "tex c", "draw 6/32",    // subtract
      "tex none", "rs 14=1", "rs 7=1",
  };
  EXPECT_EQ(calls, expected);

  const std::vector<DeviceCall> draws = recorder.Draws();
  ASSERT_EQ(draws.size(), 6u);
  // The opaque batch of a: the first and the sixth sprite's quads.
  EXPECT_EQ(draws[1].indices, (std::vector<WORD>{0, 1, 2, 2, 1, 3, 20, 21, 22, 22, 21, 23}));
  const std::vector<D3DTLVERTEX>& v = draws[1].vertices;
  ASSERT_EQ(v.size(), 32u);
  // (left, bottom), (left, top), (right, bottom), (right, top) around the projected position.
  EXPECT_FLOAT_EQ(s1->x, 320);
  EXPECT_FLOAT_EQ(s1->y, 240);
  const float xs[4] = {316, 316, 324, 324}, ys[4] = {242, 238, 242, 238}, us[4] = {0, 0, 1, 1}, vs[4] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].sx, xs[i]) << i;
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].sy, ys[i]) << i;
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].tu, us[i]) << i;
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].tv, vs[i]) << i;
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].sz, s1->depth) << i;
    EXPECT_FLOAT_EQ(v[static_cast<size_t>(i)].rhw, 1) << i;
    EXPECT_EQ(v[static_cast<size_t>(i)].color, 0xFFFFFFFFu) << i;
    EXPECT_EQ(v[static_cast<size_t>(i)].specular, 0u) << i;
  }
  EXPECT_GT(s1->depth, 0);
  EXPECT_LT(s1->depth, 1);
  EXPECT_EQ(v[24].color, 0x64646464u);  // the seventh sprite: blend 3 shades by its alpha
  // The mirrored one: offsets turned, u exchanged.
  EXPECT_FLOAT_EQ(v[28].sx, 320 - 4);  // -(8 + -4)
  EXPECT_FLOAT_EQ(v[28].tu, 1);
  EXPECT_FLOAT_EQ(v[30].tu, 0);
  for (ISprite* s : {s1, s2, s7, s8}) EXPECT_EQ(s->drawn, 1);
  RECT r;
  s1->GetRect(&r);
  EXPECT_EQ(r.left, 316);
  EXPECT_EQ(r.bottom, 242);
}

TEST_F(SpriteDraw3DTest, ThePassesBlendThePixels) {
  WriteFile();
  Make(1, 0)->SetPos3D(0, 0, 0);  // a: red | blue, opaque
  ISprite* keyed = Make(4, 0);    // d: black | green, the black keyed out
  ISprite* add = Make(2, 0);      // b: green, added
  ISprite* sub = Make(3, 0);      // c: red, subtracted
  ISprite* alpha = Make(1, 1, 128);
  // Side by side: the world's x moves the sprite on the screen.
  const D3DVECTOR at[4] = {{-2, 1, 0}, {2, 1, 0}, {-2, -1, 0}, {2, -1, 0}};
  ISprite* others[4] = {keyed, add, sub, alpha};
  for (int i = 0; i < 4; ++i) others[i]->SetPos3D(at[i].x, at[i].y, at[i].z);
  BeginScene();
  DrawAllSprites();
  D3D_EndScene();
  IDDSurface* b = Back();
  auto centre = [&](ISprite* s, int dx) { return SurfaceRgb(b, static_cast<int>(s->x) + dx, static_cast<int>(s->y)); };
  ISprite* opaque = GetSpritePool();
  EXPECT_EQ(centre(opaque, -2), kRed);
  EXPECT_EQ(centre(opaque, 2), kBlue);
  EXPECT_EQ(centre(keyed, -2), kBackground);
  EXPECT_EQ(centre(keyed, 2), kGreen);
  EXPECT_EQ(centre(add, 0), kBackground | kGreen);
  EXPECT_EQ(centre(sub, 0), kBackground & ~kRed);
  const uint32_t blended = centre(alpha, -2);  // half red over the background
  EXPECT_NEAR(static_cast<int>(blended >> 16), (0xFF + 0x40) / 2, 2);
  EXPECT_NEAR(static_cast<int>((blended >> 8) & 0xFF), 0x60 / 2, 2);
  EXPECT_EQ(SurfaceRgb(b, 2, 2), kBackground);
}

TEST_F(SpriteDraw3DTest, TheSceneTakesOnlyThreeDimensionalSpritesAndEachOnce) {
  WriteFile(true);
  WriteFile(false);
  ISprite* solid = Make(1, 0);
  ISprite* flat = Make(1, 0, 255, 0, "flat.kel");
  flat->SetScreenPos(100, 100);
  BeginScene();
  {
    DeviceRecorder recorder;
    DrawAllSprites();
    EXPECT_EQ(recorder.Draws().size(), 1u);
  }
  D3D_EndScene();
  EXPECT_EQ(solid->drawn, 1);
  EXPECT_EQ(flat->drawn, 0);
  EXPECT_EQ(SurfaceRgb(Back(), 97, 100), kBackground);
  {
    DeviceRecorder recorder;
    DrawAllSprites();  // after the scene: the 2D one, blitted
    EXPECT_TRUE(recorder.Draws().empty());
  }
  EXPECT_EQ(flat->drawn, 1);
  EXPECT_EQ(SurfaceRgb(Back(), 97, 100), kRed);

  // With the switch off the call in the scene blits the 3D sprites at their projected place.
  UpdateAllSprites(0);
  EXPECT_EQ(SetSprite3D(0), 1);
  BeginScene();
  {
    DeviceRecorder recorder;
    DrawAllSprites();
    EXPECT_TRUE(recorder.Draws().empty());
  }
  D3D_EndScene();
  EXPECT_EQ(SurfaceRgb(Back(), 317, 239), kRed);
  EXPECT_EQ(SurfaceRgb(Back(), 322, 239), kBlue);
  EXPECT_EQ(flat->drawn, 0);
}

TEST_F(SpriteDraw3DTest, OneTextureMakesOneDrawAndTheVerticesGrowInSteps) {
  kel::Source s;
  s.is_3d = true;
  s.images = {{"a.bmp", 0}};
  for (int i = 0; i < 300; ++i) s.parts.push_back(MakePart(0, 1, 0, 0, 1, 1, i % 20, i / 20));
  WriteKel(dir_, "many.kel", s);
  Make(1, 0, 255, 0, "many.kel");
  const int before = GetSpriteVertexCapacity();
  BeginScene();
  DeviceRecorder recorder;
  recorder.device().keep_vertices = false;
  DrawAllSprites();
  D3D_EndScene();
  const std::vector<DeviceCall> draws = recorder.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].vertex_count, 1200u);
  EXPECT_EQ(draws[0].indices.size(), 1800u);
  EXPECT_EQ(GetSpriteVertexCapacity(), std::max(before, 2048));
}

TEST_F(SpriteDraw3DTest, TheBatchSplitsBeforeItsSixteenBitVertexCountOverflows) {
  // Mended: 256 sprites of 64 quads are 65536 vertices, one more than 16 bits count.
  kel::Source s;
  s.is_3d = true;
  s.images = {{"a.bmp", 0}};
  for (int i = 0; i < 64; ++i) s.parts.push_back(MakePart(0, 1, 0, 0, 1, 1, i % 8, i / 8));
  WriteKel(dir_, "many.kel", s);
  for (int i = 0; i < kSpritePoolSize; ++i) Make(1, 0, 255, 0, "many.kel");
  BeginScene();
  DeviceRecorder recorder;
  recorder.device().keep_vertices = false;
  DrawAllSprites();
  D3D_EndScene();
  const std::vector<DeviceCall> draws = recorder.Draws();
  ASSERT_EQ(draws.size(), 2u);
  size_t quads = 0;
  for (const DeviceCall& d : draws) {
    EXPECT_LE(d.vertex_count, 0xFFFFu);
    EXPECT_LT(*std::max_element(d.indices.begin(), d.indices.end()), d.vertex_count);
    quads += d.indices.size() / 6;
  }
  EXPECT_EQ(quads, 256u * 64u);
  EXPECT_EQ(SurfaceRgb(Back(), 320 + 3, 240 + 3), kRed);
}

}  // namespace
