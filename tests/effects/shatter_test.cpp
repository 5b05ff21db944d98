/*
 * Breaks a picture into 48 textured shards and checks how they start, move, draw and end. The
 * source is a test scene, the shown screen or nothing at all; Fx_ShatterSurface or
 * Fx_ShatterScreen builds the shared texture and shards, Fx_ShatterDraw draws them, and
 * Fx_ShatterTransition wraps this in an effect task that lasts a second. Because the texture
 * outlives a single call, each fixture test ends the tasks and then releases it. The random seed
 * is fixed so that the flight matches the stored pictures.
 */
#include "effects/toolkit/shatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/effect_frame.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"
#include "tests/support/recording_device.h"

namespace {

using namespace win;
using testing_support::Picture;

class Shatter : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    EndEffectTasks();
    // The golden pictures depend on this seed and on the order in which random numbers are drawn.
    SetRandomSeed(2024);
  }
  // Tasks end before the texture they may draw is released, and the scene surface goes before the
  // fixture closes the display. The random generator is put back because it is shared with other
  // tests.
  void TearDown() override {
    EndEffectTasks();
    Fx_ShatterRelease();
    if (scene_) scene_->Release();
    ResetRandomForTest();
    D3DFixture::TearDown();
  }
  // A scene of four coloured quarters (Windows colours).
  IDDSurface* Scene() {
    // The surface is kept in scene_ for TearDown to release, so call this once in a test; a second
    // call would overwrite the only pointer to the first surface.
    if (DD_CreateSurface(640, 480, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, &scene_) != DD_OK) return nullptr;
    // Windows colours keep red in the low byte: 0x0000FF is red, which the pictures report as
    // 0xFF0000.
    const struct {
      RECT r;
      DWORD colour;
    } quarters[] = {{{0, 0, 320, 240}, 0x0000FF}, {{320, 0, 640, 240}, 0x00FF00},
                    {{0, 240, 320, 480}, 0xFF0000}, {{320, 240, 640, 480}, 0xFFFFFF}};
    for (auto q : quarters) scene_->Fill(&q.r, q.colour);
    return scene_;
  }
  // Counts black samples on a grid of every eighth pixel: 80 × 60 = 4800 for a 640 × 480 picture,
  // the value expected once nothing is drawn.
  static int Black(const Picture& p) {
    int n = 0;
    for (int y = 0; y < p.height(); y += 8)
      for (int x = 0; x < p.width(); x += 8) n += p.Rgb(x, y) == 0 ? 1 : 0;
    return n;
  }

  IDDSurface* scene_ = nullptr;
};

// What the script's shatter transition shows: the scene in place at first, then flying apart,
// then nothing once its second is over.
TEST_F(Shatter, TheTransitionBreaksTheSceneForOneSecond) {
  EffectTask* task = Fx_ShatterTransition(Scene());
  ASSERT_NE(task, nullptr);
  ASSERT_NE(Fx_GetShatterTexture(), nullptr);

  Picture start = testing_support::DrawEffectFrame();
  EXPECT_EQ(start.Rgb(100, 100), 0xFF0000u);
  EXPECT_EQ(start.Rgb(540, 100), 0x00FF00u);
  EXPECT_EQ(start.Rgb(100, 380), 0x0000FFu);
  EXPECT_EQ(start.Rgb(540, 380), 0xFFFFFFu);
  EXPECT_LT(Black(start), 20);  // the shards tile the screen
  EXPECT_TRUE(MatchesGolden(start, "effects/shatter_0ms"));

  for (int ms = 100; ms <= 900; ms += 100) {
    TickEffectTasks(100);
    Picture frame = testing_support::DrawEffectFrame();
    if (ms == 300 || ms == 600 || ms == 900) {
      EXPECT_TRUE(MatchesGolden(frame, "effects/shatter_" + std::to_string(ms) + "ms"));
    }
    if (ms == 600) {
      EXPECT_GT(Black(frame), 200) << "apart by now";
    }
  }
  EXPECT_TRUE(task->active);
  TickEffectTasks(100);  // 1000 ms: the phase is over and nothing more is drawn
  EXPECT_EQ(Black(testing_support::DrawEffectFrame()), 80 * 60);
  EXPECT_TRUE(task->active);
  TickEffectTasks(16);  // the first update after the second ends the task
  EXPECT_FALSE(task->active);
  EXPECT_EQ(Fx_GetShatterTexture(), nullptr);
}

TEST_F(Shatter, DrawingStatesAndVertexAlpha) {
  Fx_ShatterSurface(Scene());
  // A mode the drawing has to change, so that both the change and the restoring call show up in
  // the recording.
  D3D_SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  testing_support::RecordingDevice recording(d3d_);
  D3D_BeginScene();
  Fx_ShatterDraw(0.5f);
  D3D_EndScene();
  // One strip for each shard.
  ASSERT_EQ(recording.primitives.size(), 48u);
  for (const auto& p : recording.primitives) {
    EXPECT_EQ(p.type, D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(p.fvf, D3DFVF_TLVERTEX);
    EXPECT_TRUE(p.texture_bound);
    EXPECT_GE(p.vertices.size(), 3u);
    // Phase 0.5 gives alpha 0.5 × 255 = 127.5, cut to 0x7F, while the colour stays white so the
    // texture shows unchanged.
    for (const D3DTLVERTEX& v : p.vertices) EXPECT_EQ(v.color, 0x7FFFFFFFu);
  }
  DWORD value = 0;
  D3D_GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &value);
  EXPECT_EQ(value, 1u);
  D3D_GetRenderState(D3DRENDERSTATE_ZENABLE, &value);
  EXPECT_EQ(value, 0u);
  D3D_GetRenderState(D3DRENDERSTATE_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));  // put back
  // The texture is unbound again, and the cull mode was only changed because it had to be.
  EXPECT_EQ(recording.RenderStateSets().back(), (testing_support::DeviceCall{testing_support::DeviceCall::SetRenderState,
                                                                  D3DRENDERSTATE_CULLMODE, D3DCULL_CCW}));
}

TEST_F(Shatter, ShardsNearTheLineOfSightFlyOutTwiceAsHard) {
  Fx_ShatterSurface(Scene());
  const FxShard* shards = Fx_GetShards();
  int doubled = 0;
  for (int s = 0; s < kShardCount; ++s) {
    const D3DVECTOR g = shards[s].pivot;
    // Before any movement a shard sits exactly at its pivot, which is why the first frame looks
    // whole.
    EXPECT_EQ(shards[s].position, g);
    EXPECT_FLOAT_EQ(g.z, 1.0f);
    // The cross product of two unit vectors has the length of the sine of their angle, so its
    // arcsine is the angle between the pivot and the line of sight. Pivots have z = 1, so the
    // angle stays below 90° and the arcsine is unambiguous.
    const float angle = std::asin(Magnitude(CrossProduct(Normalize(g), D3DVECTOR(0, 0, 1))));
    // Below π/100, or 1.8°, the expected acceleration is 2π² ≈ 19.74; elsewhere it is π² ≈ 9.87.
    const float expected = kFxPi * kFxPi * (angle < kFxPi / 100 ? 2.0f : 1.0f);
    EXPECT_NEAR(Magnitude(shards[s].acceleration), expected, 1e-4f) << s;
    doubled += angle < kFxPi / 100 ? 1 : 0;
    EXPECT_NEAR(Magnitude(shards[s].velocity), 1.0f, 1e-5f);
    EXPECT_GE(shards[s].spin_rate, 5 * kFxPi - 1e-5f);
    EXPECT_LE(shards[s].spin_rate, 6 * kFxPi + 1e-5f);
  }
  EXPECT_GE(doubled, 1);  // the shards round the centre of the screen
  // Together with the line above this makes sure that both cases occurred, so the loop did not
  // test just one of them.
  EXPECT_LT(doubled, kShardCount);
}

TEST_F(Shatter, TheTextureIsMadeAgainAfterARelease) {
  Fx_ShatterSurface(Scene());
  ASSERT_NE(Fx_GetShatterTexture(), nullptr);
  Fx_ShatterRelease();
  EXPECT_EQ(Fx_GetShatterTexture(), nullptr);
  // Released, nothing is drawn.
  testing_support::RecordingDevice recording(d3d_);
  Fx_ShatterDraw(1.0f);
  EXPECT_TRUE(recording.primitives.empty());
  // Uses the existing surface directly; calling Scene() again would create a second one and lose
  // the first.
  Fx_ShatterSurface(scene_);
  EXPECT_NE(Fx_GetShatterTexture(), nullptr);
  Fx_ShatterDraw(1.0f);
  EXPECT_EQ(recording.primitives.size(), 48u);
}

TEST_F(Shatter, TheShownPictureCanBeShatteredToo) {
  IDDSurface* back = DD_GetBackBuffer();
  RECT left = {0, 0, 320, 480}, right = {320, 0, 640, 480};
  back->Fill(&left, 0x0000FF);
  back->Fill(&right, 0xFF0000);
  // The flip puts the two halves on the shown surface, which is what Fx_ShatterScreen copies.
  DD_Flip(0);
  Fx_ShatterScreen();
  ASSERT_NE(Fx_GetShatterTexture(), nullptr);
  // The back buffer is cleared, so the colours read below can come only from the drawn shards.
  back->Fill(nullptr, 0);
  D3D_BeginScene();
  Fx_ShatterDraw(1.0f);
  D3D_EndScene();
  Picture p = Picture::Of(back);
  EXPECT_EQ(p.Rgb(100, 240), 0xFF0000u);
  EXPECT_EQ(p.Rgb(540, 240), 0x0000FFu);
}

// Without a display no texture can be made: the transition still runs its second but copies,
// builds and draws nothing.
TEST(ShatterWithoutDisplay, TheTransitionRunsAndDrawsNothing) {
  // There is no fixture here to clear the task pool, so the test does it itself.
  EndEffectTasks();
  EffectTask* task = Fx_ShatterTransition(nullptr);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(Fx_GetShatterTexture(), nullptr);
  for (int i = 0; i < 10; ++i) {
    TickEffectTasks(100);
    DrawEffectTasks();
  }
  // 1010 ms in total: the task is expected to end in the first update after a full second, as it
  // does with a display.
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
}

}  // namespace
