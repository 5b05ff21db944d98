/*
 * Steps light bursts, dome flashes, a dome column and broken domes through chosen times and reads
 * back their triangles and vertices. Rays and dome fragments share one triangle batch, so its
 * count tells how many are alive, and tests end all tasks between cases to start from an empty
 * one. A dome flash is made from dome parameters plus a control block with the times and scales of
 * its grow, hold and shrink phases. Dome vertices are indexed as row * 17 + column, one more to a
 * row than the dome's 16 columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/toolkit/dome_break.h"
#include "effects/toolkit/dome_flash.h"
#include "effects/toolkit/domes.h"
#include "effects/toolkit/light_flash.h"
#include "effects/toolkit/triangles.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/golden.h"

namespace {

using namespace win;
using effects_test::CountedData;

using effects_test::Vertices;

// The triangle of the batch in the lowest slot.
FxTriangle* FirstTriangle() {
  // Empty slots give null and are passed over. With no triangle at all the result is null, so
  // tests check it before reading.
  for (int slot = 0; slot < kFxTriangleSlots; ++slot)
    if (FxTriangle* t = FxTriangleBatch_At(slot)) return t;
  return nullptr;
}

class Flashes : public effects_test::PieceTest {
 protected:
  void SetUp() override {
    PieceTest::SetUp();
    // Red rises with x and green with y, so a turned or mirrored texture shows in a picture. The
    // largest value, 31 * 8 = 248, still fits its byte.
    dir_.Write("texture/effect06.bmp",
               tools::WriteBmp24(32, 32, [](int x, int y) { return ((x * 8) << 16) | ((y * 8) << 8) | 0x40; }));
  }
  // Parameters of a white dome of 16 rows and 16 columns, covering rows 0 to 16. Tests change
  // single fields afterwards, such as last_row for a belt, before they create the dome.
  static FxDomeParams Whole(FxUserData* data, DWORD life = 2000, int blend = kBlendAdditive) {
    FxDomeParams p;
    FxDomeParams_Set(&p, 16, 16, 0, 16, 1.0f, 0xFFFFFFFF, 0, 0, 0, 1, 1, blend, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, life,
                     data);
    return p;
  }
  // The block is allocated here and travels as the user data of the dome parameters; the tests
  // never delete it. The scales a, b and c belong to the start, the middle and the end of the
  // flash.
  static FxDomeFlashCtrl* Control(DWORD grow, DWORD hold, DWORD shrink, float a, float b, float c, float scroll,
                                  int flags) {
    auto* ctrl = new FxDomeFlashCtrl;
    ctrl->grow = grow;
    ctrl->hold = hold;
    ctrl->shrink = shrink;
    ctrl->start_scale = a;
    ctrl->middle_scale = b;
    ctrl->end_scale = c;
    ctrl->v_scroll = scroll;
    ctrl->top_alpha = 1.0f;
    ctrl->bottom_alpha = 0.4f;
    ctrl->flags = flags;
    return ctrl;
  }
  // Leaves the dome as it was built, so that tests can change or break it themselves, and keeps it
  // running while its life is not 0.
  static int Keep(EffectTask*, FxDome* dome, DWORD) { return dome->params.life != 0; }
};

// 32 rays in 3D; two twinkle bursts without.
TEST_F(Flashes, LightBurstMakesItsRays) {
  EffectTask* task = Fx_LightBurst(0, 0, 0, 2);
  ASSERT_NE(task, nullptr);
  // A burst has no task of its own. Its rays are triangles of the shared batch, so the batch's
  // task is what comes back.
  EXPECT_EQ(task, FxTriangleBatch_Task());
  EXPECT_EQ(FxTriangleBatch_Count(), 32);
  EndEffectTasks();
  Fx_Set3D(0);
  EffectTask* twinkles = Fx_LightBurstOnUnit(nullptr, 2);
  EXPECT_NE(twinkles, nullptr);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_EQ(ActiveTasks(), 2);
}

// At age 1200 of 1800 a ray shows 2/3 of its alpha; kind 8 is grey and drawn inverse-colour.
TEST_F(Flashes, BurstRaysFadeSpreadAndSpin) {
  Fx_LightBurst(0, 0, 0, 0);
  FxTriangle* ray = FirstTriangle();
  ASSERT_NE(ray, nullptr);
  const D3DVECTOR corner = ray->params.corners[1];
  for (int i = 0; i < 12; ++i) TickEffectTasks(100);
  // The fade runs over the second half of the life: 600 of 900 ms are left, and 255 * 2 / 3 = 170.
  // Corner 1 has the same alpha over black.
  EXPECT_EQ(ray->params.colours[0], 170u << 24 | 0xCC3333);
  EXPECT_EQ(ray->params.colours[1], 170u << 24);
  // A lower bound only: after 1.2 s the x scale must have reached 1 + 1.2 * 20 = 25, less a margin
  // for rounding. Growth is along x alone.
  EXPECT_GT(ray->params.scale.x, 1.0f + 1.2f * 20 - 1e-3f);
  EXPECT_EQ(ray->params.scale.y, 1.0f);
  EXPECT_NEAR(Magnitude(ray->params.corners[1]), Magnitude(corner), 1e-5f) << "spun, not stretched";
  EndEffectTasks();

  Fx_LightBurstEx(1000, 0, 0, 0, 8);
  ray = FirstTriangle();
  ASSERT_NE(ray, nullptr);
  EXPECT_EQ(ray->params.blend_mode, kBlendInverseColour);
  EXPECT_EQ(ray->params.life, 1000u);
  TickEffectTasks(750);
  // All four channels fade together here, unlike the ray above, which kept its colour: 255 * 250 /
  // 500 = 127.5, cut to 0x7F.
  EXPECT_EQ(ray->params.colours[0], 0x7F7F7F7Fu);  // 250 of a 500 ms half
  EXPECT_EQ(ray->params.colours[2], 0u);
  TickEffectTasks(300);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
}

TEST_F(Flashes, DomeFlashScaleByPhase) {
  // The scale runs from 0.1 to 2.0 in 150 ms and on to 2.4 in the next 1500. Halfway through the
  // growth it is 0.1 + 1.9 / 2 = 1.05. At 900 ms the shrink is 750 of 1500 ms old, which gives 2.0
  // + 0.4 / 2 = 2.2.
  EffectTask* task = Fx_DomeFlash06(Whole(Control(150, 0, 1500, 0.1f, 2.0f, 2.4f, 0, 0), 1650));
  FxDome* dome = Fx_DomeOf(task);
  ASSERT_NE(dome, nullptr);
  const std::vector<D3DLVERTEX> before = Vertices(dome->vertex_buffer);
  TickEffectTasks(75);
  EXPECT_NEAR(dome->params.scale.x, 1.05f, 1e-5f);
  TickEffectTasks(75);
  EXPECT_NEAR(dome->params.scale.x, 2.0f, 1e-5f);
  TickEffectTasks(750);
  EXPECT_NEAR(dome->params.scale.x, 2.2f, 1e-5f);
  // No scroll and no cubic fade: the vertices are never touched.
  const std::vector<D3DLVERTEX> after = Vertices(dome->vertex_buffer);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].color, before[i].color);
    EXPECT_EQ(after[i].tv, before[i].tv);
  }
  TickEffectTasks(750);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(FxTriangleBatch_Count(), 0) << "no break without its flag";
}

// A shrink of 0 ms is over at once: the scale is the end scale, never a division by zero.
TEST_F(Flashes, DomeFlashAtAndAZeroShrink) {
  EffectTask* task = Fx_DomeFlashAt(0, 0, 0, D3DVECTOR(0, 1, 0), 3);
  FxDome* dome = Fx_DomeOf(task);
  ASSERT_NE(dome, nullptr);
  EXPECT_EQ(dome->params.last_row, 10);
  EXPECT_EQ(dome->params.diffuse, 0xFF7F7F19u);
  TickEffectTasks(1200);
  EXPECT_EQ(dome->params.scale.x, 1.5f);
  const std::vector<D3DLVERTEX> v = Vertices(dome->vertex_buffer);
  EXPECT_EQ(v[0].color >> 24, 255u) << "the top";
  // Row 10 lies at -10 pi / 16 + pi / 2, or -22.5 degrees, with a sine of about -0.383. The factor
  // is then -0.6 + 1.6 * 0.617 / 2, about -0.106, so the value is negative before ClampedByte. At
  // the top the sine is 1 and the factor is 1.
  EXPECT_EQ(v[10 * 17].color >> 24, ClampedByte(255 * (-0.6f + 1.6f * (std::sin(-10 * kFxPi / 16 + kFxPi / 2) + 1) / 2)));
  // The dome could still be read at 1200 ms; one more millisecond ends it.
  TickEffectTasks(1);
  EXPECT_FALSE(task->active);
  Fx_Set3D(0);
  EXPECT_EQ(Fx_DomeFlashAt(0, 0, 0, D3DVECTOR(0, 1, 0), 0), nullptr);
  EXPECT_EQ(ActiveTasks(), 0);
}

// Cubic fade and inverse-colour blending: the colour channels fade with the alpha.
TEST_F(Flashes, DomeFlashCubicFadeInverseColour) {
  FxDomeParams p = Whole(Control(0, 0, 1000, 1, 1, 1, 0, kDomeFlashCubicFade), 1000, kBlendInverseColour);
  p.diffuse = 0xFF804020;
  FxDome* dome = Fx_DomeOf(Fx_DomeFlash(p, nullptr));
  ASSERT_NE(dome, nullptr);
  TickEffectTasks(500);
  const std::vector<D3DLVERTEX> v = Vertices(dome->vertex_buffer);
  // Grow and hold are 0, so 500 ms is half of the shrink, and the fade is 1 - 0.5 cubed = 0.875.
  // The channels of 0xFF804020 come to about 223, 112, 56 and 28.
  const float fade = 1 - 0.125f;
  EXPECT_EQ(v[0].color, ClampedByte(fade * 255) << 24 | ClampedByte(128.0f / 255 * fade * 255) << 16 |
                            ClampedByte(64.0f / 255 * fade * 255) << 8 | ClampedByte(32.0f / 255 * fade * 255));
}

TEST_F(Flashes, DomeAlphaFalloffOfTheLowerHalf) {
  FxDome* dome = Fx_DomeOf(Fx_CreateDome(Whole(nullptr), Keep, nullptr));
  ASSERT_NE(dome, nullptr);
  Fx_DomeAlphaFalloff(dome);
  const std::vector<D3DLVERTEX> v = Vertices(dome->vertex_buffer);
  // Row 8 is the middle of the dome and still has full alpha. Below it only the alpha falls, from
  // 207 in row 9 to 1 in row 16; the colour bits stay.
  for (int row = 0; row <= 8; ++row) EXPECT_EQ(v[row * 17 + 3].color, 0xFFFFFFFFu) << row;
  EXPECT_EQ(v[9 * 17].color >> 24, 207u);
  EXPECT_EQ(v[16 * 17 + 16].color >> 24, 1u);
  EXPECT_EQ(v[12 * 17].color & 0xFFFFFF, 0xFFFFFFu);
  Fx_DomeAlphaFalloff(nullptr);
}

TEST_F(Flashes, DomeColumnReachesDownAndLivesUntilEnded) {
  EffectTask* task = Fx_DomeColumn(0, 0, 0, 0, 1, 0, 1.0f, 4.0f, 0xFF80C0FF);
  FxDome* dome = Fx_DomeOf(task);
  ASSERT_NE(dome, nullptr);
  std::vector<D3DLVERTEX> v = Vertices(dome->vertex_buffer);
  // The lower half is drawn out into a straight column of length 4, with its rows evenly spaced:
  // row 12 is halfway between rows 8 and 16, so it lies at -2.
  EXPECT_FLOAT_EQ(v[16 * 17].y, -4.0f);
  EXPECT_FLOAT_EQ(v[12 * 17].y, -2.0f);
  EXPECT_FLOAT_EQ(v[9 * 17].tv, 4.0f / 16 * 12);
  EXPECT_EQ(v[16 * 17].color, 0x0080C0FFu) << "transparent at its end";
  EXPECT_EQ(v[8 * 17].color, 0xFF80C0FFu);
  for (int i = 0; i < 50; ++i) TickEffectTasks(100);
  EXPECT_TRUE(task->active);
  EXPECT_NEAR(Vertices(dome->vertex_buffer)[0].tv, -5.0f, 1e-4f);
  // FxNode_End takes the address of a handle, so it gets a copy and task can still be read
  // afterwards.
  EffectTask* handle = task;
  FxNode_End(&handle);
  TickEffectTasks(10);
  EXPECT_FALSE(task->active);

  // With no vertex buffer to be had, the column must return null and leave no task behind. The
  // default settings are put back straight after the call.
  d3d::TestSettings failing;
  failing.fail_vertex_buffers = true;
  d3d::SetTestSettings(failing);
  EXPECT_EQ(Fx_DomeColumn(0, 0, 0, 0, 1, 0, 1, 4, 0), nullptr);
  d3d::SetTestSettings(d3d::TestSettings());
  EXPECT_EQ(ActiveTasks(), 0);
}

// Breaking a whole 16 × 16 dome gives 480 triangles; a second dome of the same shape reuses the
// index list; a belt of rows 0..10 has its top cap and bands 1..9 only.
TEST_F(Flashes, BreakingDomes) {
  FxDome* a = Fx_DomeOf(Fx_CreateDome(Whole(nullptr), Keep, "effect06.bmp"));
  FxDome* b = Fx_DomeOf(Fx_CreateDome(Whole(nullptr), Keep, nullptr));
  ASSERT_TRUE(a && b);
  // The count is read before the first break and compared as a difference, so that builds made
  // earlier do not matter.
  const int builds = Fx_DomeBreakIndexBuilds();
  EXPECT_EQ(Fx_BreakDome(a), 1);
  // Two caps of 16 triangles and 14 bands of 32 make 480. Each fragment also counts as one use of
  // the dome's texture.
  EXPECT_EQ(FxTriangleBatch_Count(), 480);
  EXPECT_EQ(FxTriangleBatch_TextureUses(), 480);
  EndEffectTasks();
  // Ending all tasks ended this dome too, so the old pointer is no longer good and a new dome is
  // made.
  b = Fx_DomeOf(Fx_CreateDome(Whole(nullptr), Keep, nullptr));
  EXPECT_EQ(Fx_BreakDome(b), 1);
  EXPECT_EQ(FxTriangleBatch_Count(), 480);
  EXPECT_EQ(Fx_DomeBreakIndexBuilds(), builds + 1);
  EndEffectTasks();

  FxDomeParams belt = Whole(nullptr);
  belt.last_row = 10;
  FxDome* c = Fx_DomeOf(Fx_CreateDome(belt, Keep, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Fx_BreakDome(c), 1);
  EXPECT_EQ(FxTriangleBatch_Count(), 16 + 9 * 32);
  EXPECT_EQ(Fx_BreakDome(nullptr), 0);
}

// An opaque fragment keeps its colours; any fragment stops moving in a step of 500 ms.
TEST_F(Flashes, DomeFragmentsFlySpinAndFade) {
  FxDome* dome = Fx_DomeOf(Fx_CreateDome(Whole(nullptr, 1, kBlendOpaque), Keep, nullptr));
  ASSERT_NE(dome, nullptr);
  Fx_BreakDome(dome);
  FxTriangle* t = FirstTriangle();
  ASSERT_NE(t, nullptr);
  auto* f = dynamic_cast<FxDomeFragment*>(t->params.user_data);
  ASSERT_NE(f, nullptr);
  EXPECT_NEAR(Magnitude(f->velocity), 1.0f / 120, 1e-5f);
  EXPECT_FLOAT_EQ(f->start_alpha, 1.0f);
  TickEffectTasks(100);
  EXPECT_EQ(t->params.colours[0], 0xFFFFFFFFu);
  EXPECT_NEAR(t->params.scale.x, 0.7f, 1e-5f);
  EXPECT_NEAR(Magnitude(t->params.direction), 1.0f, 1e-5f);
  TickEffectTasks(500);
  // The speed has to be exactly 0, not carried past it into a backward motion by the long step.
  EXPECT_EQ(Magnitude(f->velocity), 0.0f);
  // A copy, because t points at the live triangle and would show the same position before and
  // after.
  const D3DVECTOR at = t->params.position;
  TickEffectTasks(100);
  EXPECT_EQ(t->params.position, at);
  TickEffectTasks(900);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);

  // Additive fragments fade their alpha with their age.
  EndEffectTasks();
  dome = Fx_DomeOf(Fx_CreateDome(Whole(nullptr), Keep, nullptr));
  Fx_BreakDome(dome);
  t = FirstTriangle();
  TickEffectTasks(750);
  // 255 / 2 is cut to 127, so 750 ms is half of a fragment's life of 1500 ms. The 1600 ms of ticks
  // above are therefore enough to empty the batch.
  EXPECT_EQ(t->params.colours[1] >> 24, 127u);
}

// A flash with the break flag bursts into triangles when its life ends.
TEST_F(Flashes, ADomeFlashCanBreakAtItsEnd) {
  EffectTask* task = Fx_DomeFlashOnUnit(nullptr, 1);
  ASSERT_NE(task, nullptr);
  // 1700 ms outlast the flash, and the 16 ticks after it outlast the 1500 ms of its fragments.
  for (int i = 0; i < 17; ++i) TickEffectTasks(100);
  EXPECT_FALSE(task->active);
  EXPECT_EQ(FxTriangleBatch_Count(), 480);
  for (int i = 0; i < 16; ++i) TickEffectTasks(100);
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
}

TEST_F(Flashes, GoldenPictures) {
  // The burst starts 300 ms ahead, so in the picture it is 700 ms old and the flash 400 ms.
  Fx_LightBurst(-2, 0, 0, 5);
  TickEffectTasks(300);
  Fx_DomeFlashAt(2, -1, 0, D3DVECTOR(0, 1, -0.3f), 2);
  TickEffectTasks(400);
  EXPECT_TRUE(testing_support::MatchesGolden(DrawFrame(), "effects/burst_and_dome_flash"));
}

}  // namespace
