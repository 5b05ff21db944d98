/*
 * Checks smoke bursts and explosions made of sprites, then shadows, cloud rings, cloud puffs and
 * the impact flash made of vertex buffers. An effect call takes a slot in the task pool; ticking
 * the tasks releases or moves what belongs to it, and ending the task must give everything back.
 * Most tests therefore step time in exact amounts and read the sprite, billboard, ring or sheet
 * behind the task. The spawns are random, so seeds are fixed and the random results are checked by
 * counts, bounds or golden pictures.
 */
#include "effects/toolkit/smoke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/toolkit/comets.h"
#include "effects/toolkit/domes.h"
#include "effects/toolkit/sheets.h"
#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "engine/files/system_report.h"
#include "engine/graphics/d3d_layer.h"
#include "engine/graphics/display.h"
#include "tests/effects/effect_sprites.h"
#include "tests/effects/piece_fixture.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/picture.h"

namespace {

using namespace win;

// Sums the active fields of the pool, so each live task must hold exactly 1 there for the total to
// be a count.
int LiveTasks() {
  int n = 0;
  for (int i = 0; i < kEffectTaskCount; ++i) n += GetEffectTasks()[i].active;
  return n;
}

class Smoke : public effects_test::SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    SetRandomSeed(5);
    // Smoke plays 300 ms; the explosions' motion 200 ms.
    effects_test::WriteSpriteFile(dir_, "smoke_s.kel", {{"SMOKE", "s100p1-3"}});
    for (const char* f : {"explode00.kel", "explode02.kel", "explode04.kel"})
      effects_test::WriteSpriteFile(dir_, f, {{"EXPLODE", "s100p1-2"}});
  }
};

TEST_F(Smoke, ABurstReleasesItsSixSpritesWithinSixHundredMillisecondsAndEndsAtEighteenHundred) {
  const D3DVECTOR centre(1, 2, 3), drift(1, 0, 0);
  EffectTask* task = Fx_SmokeBurstDefault(centre, drift);
  ASSERT_NE(task, nullptr);
  SmokeBurst* burst = Fx_GetSmokeBurst(task);
  ASSERT_NE(burst, nullptr);
  // All six sprites exist from the start, hidden; the start times only decide when each is shown.
  EXPECT_EQ(LiveSprites(), 6);
  for (const SmokeBurst::Entry& e : burst->entries) {
    ASSERT_NE(e.sprite, nullptr);
    EXPECT_FALSE(e.sprite->IsVisible());
    EXPECT_LT(e.start, 600u);
  }
  EXPECT_EQ(burst->entries[0].start, 0u);

  // The first is shown, near the centre, at the first update; the paused flag stops nothing.
  Fx_SetPaused(1);
  // The pause flag is set on purpose: a burst has to go on regardless.
  Frame(10);
  ISprite* first = burst->entries[0].sprite;
  EXPECT_TRUE(first->IsVisible());
  EXPECT_TRUE(first->IsAnimating());
  D3DVECTOR at;
  first->GetPos3D(&at);
  // The sprite is placed at random within a quarter of a unit of the centre, so the test checks a
  // bound and not a position.
  EXPECT_LE(Magnitude(at - centre), 0.25f + 1e-5f);
  // Released sprites drift by the velocity a second.
  Frame(100);
  D3DVECTOR later;
  first->GetPos3D(&later);
  // Drift is 1 unit a second, so 100 ms moves it 0.1 in x and nothing in y.
  EXPECT_NEAR(later.x - at.x, 0.1f, 1e-5f);
  EXPECT_EQ(later.y, at.y);

  // 49 frames of 10 ms bring the time from 110 to 600 ms. Start times are below 600, so by then
  // each entry must carry the released mark instead of a time.
  for (DWORD t = 110; t < 600; t += 10) Frame(10);
  for (const SmokeBurst::Entry& e : burst->entries) EXPECT_EQ(e.start, kSmokeReleased);
  // A motion that has ended leaves its sprite hidden until the burst ends.
  Frame(400);
  EXPECT_FALSE(first->IsVisible());
  EXPECT_EQ(LiveSprites(), 6);

  // Eight frames from 1000 to 1800 ms. The burst is still alive at exactly 1800 and goes in the
  // next frame, taking its six sprites with it.
  for (DWORD t = 1000; t < 1800; t += 100) Frame(100);
  EXPECT_NE(Fx_GetSmokeBurst(task), nullptr);
  Frame(100);
  EXPECT_EQ(Fx_GetSmokeBurst(task), nullptr);
  EXPECT_EQ(LiveSprites(), 0);
}

TEST_F(Smoke, BlendSettingsReachEverySpriteAndOnlyLiveBursts) {
  EffectTask* task = Fx_SmokeBurst("smoke_s.kel", "SMOKE", D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0), 1);
  EXPECT_EQ(Fx_SetSmokeBlend(task, 2, 128), task);
  for (const SmokeBurst::Entry& e : Fx_GetSmokeBurst(task)->entries) {
    EXPECT_EQ(e.sprite->GetAlpha(), 128);
    EXPECT_EQ(e.sprite->blend_mode, 2);
  }
  EXPECT_EQ(Fx_SetSmokeBlend(nullptr, 2, 128), nullptr);
  // A bare task from the pool, without the smoke burst's data. The blend call has to recognise its
  // own kind of task before it touches any sprite.
  EffectTask* other = AllocEffectTask();  // not a smoke burst
  EXPECT_EQ(Fx_SetSmokeBlend(other, 2, 128), nullptr);
  // Gives the slot back by hand, since this task was taken straight from the pool.
  other->active = 0;
  EndEffectTasks();
  // The pointer still refers to a pool slot, so an ended burst must be told from a live one by the
  // slot's contents.
  EXPECT_EQ(Fx_SetSmokeBlend(task, 2, 128), nullptr);  // ended
}

TEST_F(Smoke, MissingFilesLeaveEmptyEntriesAndAFullPoolGivesNull) {
  EffectTask* task = Fx_SmokeBurst("none.kel", "SMOKE", D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0), 1);
  ASSERT_NE(task, nullptr);
  for (const SmokeBurst::Entry& e : Fx_GetSmokeBurst(task)->entries) EXPECT_EQ(e.sprite, nullptr);
  // 2000 ms is longer than the burst's 1800 ms, so a burst without a single sprite must still end
  // on schedule.
  for (int i = 0; i < 20; ++i) Frame(100);
  EXPECT_EQ(LiveTasks(), 0);
  // Takes each remaining slot, so the burst below finds no room.
  while (AllocEffectTask()) {
  }
  EXPECT_EQ(Fx_SmokeBurstDefault(D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0)), nullptr);
  // The refused burst must not leave behind sprites made before the pool turned out to be full.
  EXPECT_EQ(LiveSprites(), 0);
}

// At 16 ms a frame a blast starts a smoke burst about every sixth frame and four one-shot blasts
// about every second frame, spreading outward as it ages.
TEST_F(Smoke, AnExplosionBurstSpawnsOnItsTicks) {
  int bursts = 0, one_shots = 0;
  DWORD elapsed = 0;
  float farthest_early = 0, farthest_late = 0;
  // 60 frames of 16 ms make 960 ms, exactly the duration passed to the blast.
  for (int frame = 0; frame < 60; ++frame) {
    elapsed += 16;
    const int tasks_before = LiveTasks(), sprites_before = LiveSprites();
    Fx_ExplosionBurst(960, elapsed, 16, D3DVECTOR(0, 0, 0), 2);
    const int new_bursts = LiveTasks() - tasks_before;
    bursts += new_bursts;
    // A new burst brings six hidden sprites of its own; taking those away leaves the one-shot
    // explosions.
    one_shots += LiveSprites() - sprites_before - 6 * new_bursts;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const ISprite& s = GetSpritePool()[i];
      // Smoke sprites and sprites that are not playing are skipped, so only the explosions'
      // distances count.
      if (!s.def || std::string(s.label) != "EXPLODE" || !s.IsAnimating()) continue;
      const float r = Magnitude(s.world);
      float& farthest = frame < 10 ? farthest_early : farthest_late;
      if (r > farthest) farthest = r;
    }
    // Every sprite runs its course: only the live ones are counted next frame.
    EndEffectTasks();
    ReleaseAllSprites();
  }
  // One burst for each full 100 ms: 9.6 periods give 9.
  EXPECT_EQ(bursts, 9);             // 960 / 100
  // One group of four for each full 30 ms: 32 groups, 128 sprites.
  EXPECT_EQ(one_shots, 4 * 32);     // 960 / 30
  EXPECT_LT(farthest_early, 1.1f);  // 6 × 16 × 10 / 960 at most
  EXPECT_GT(farthest_late, 3.0f);

  // Without a duration the blast is at its widest, and nothing divides by zero.
  Fx_ExplosionBurst(0, 100, 100, D3DVECTOR(0, 0, 0), 4);
  EXPECT_EQ(LiveTasks(), 1);
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const ISprite& s = GetSpritePool()[i];
    // The new burst's smoke has not started playing yet, so this test picks out the explosions,
    // which must all lie at the full radius of 6.
    if (s.def && s.IsAnimating()) {
      EXPECT_NEAR(Magnitude(s.world), 6.0f, 1e-4f);
    }
  }
}

// The sprite pieces on the screen: a smoke burst, a blast's smoke and one-shot explosions, and a
// fan of light particles, each sprite a flat glow.
class SmokeOnScreen : public testing_support::D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    EndEffectTasks();
    InitSpritePool();
    // The golden picture depends on this seed, and on the spawn calls keeping their order.
    SetRandomSeed(9);
    using effects_test::Glow;
    effects_test::WritePictureSprite(dir_, "smoke_s.kel", {"SMOKE"}, 24, 24, Glow(24, 0x808080));
    effects_test::WritePictureSprite(dir_, "explode00.kel", {"EXPLODE"}, 16, 16, Glow(16, 0xFF8020));
    effects_test::WritePictureSprite(dir_, "light_r.kel", {"SS", "S", "M", "L"}, 8, 8, Glow(8, 0xFF3030));
    const D3DVECTOR eye(0, 2, -10), at(0, 0, 0), up(0, 1, 0);
    D3D_SetView(&eye, &at, &up);
    D3D_SetProjection(1, 100, kFxPi / 3);
  }
  void TearDown() override {
    EndEffectTasks();
    ReleaseAllSprites();
    ResetRandomForTest();
    D3DFixture::TearDown();
  }
};

TEST_F(SmokeOnScreen, SmokeExplosionsAndLightParticles) {
  Fx_SmokeBurst("smoke_s.kel", "SMOKE", D3DVECTOR(-3, 0, 0), D3DVECTOR(0, 1, 0), 0.8f);
  for (int i = 0; i < 12; ++i) {
    const D3DVECTOR at(2, -1, 0);
    // Twelve directions 30° apart make the fan.
    const float a = static_cast<float>(i) * kFxPi / 6;
    Fx_SpawnLight(2000, &at, CosF(a), SinF(a) + 1, 0, 0, -1, 0, 0, i % 4);
  }
  DWORD elapsed = 0;
  // 600 ms of a 1200 ms blast, so the picture is taken halfway through.
  for (int frame = 0; frame < 20; ++frame) {
    elapsed += 30;
    // The blast has no task of its own: the caller passes the elapsed time and the step every
    // frame, and the sprites and smoke it spawns then live independently.
    Fx_ExplosionBurst(1200, elapsed, 30, D3DVECTOR(0, 2, 0), 0);
    TickEffectTasks(30);
    UpdateAllSprites(30);
  }
  IDDSurface* back = DD_GetBackBuffer();
  back->Fill(nullptr, 0);
  // Depth is cleared to the far value, since the drawing below goes into a fresh frame.
  D3D_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  D3D_BeginScene();
  DrawEffectTasks();
  // Sprites are drawn in a separate pass after the tasks; drawing the tasks alone would leave this
  // picture without them.
  DrawAllSprites();
  D3D_EndScene();
  EXPECT_TRUE(MatchesGolden(testing_support::Picture::Of(back), "effects/smoke_and_lights"));
}

class Shadows : public effects_test::PieceTest {};

TEST_F(Shadows, AShadowMovesAndFadesOverItsLife) {
  WriteTexture("shadow.bmp", 8, 8, 0x808080);
  const D3DVECTOR at(0, 1, 0), velocity(1, 0, 0);
  ASSERT_NE(Fx_Shadow(1000, &at, &velocity, 0, 2, 0, 3.0f, 0xFF204060), nullptr);
  FxBillboard* shadow = FxBillboard_Get(FxBillboard_LastRef());
  ASSERT_NE(shadow, nullptr);
  // A reference into the live billboard, so the checks after each tick read current values. It
  // must not be used once the shadow has ended.
  const FxBillboardParams& p = shadow->params;
  EXPECT_EQ(p.blend_mode, 2);
  EXPECT_EQ(p.depth_test, 0);
  EXPECT_EQ(p.tu1, 1.0f);
  EXPECT_EQ(p.scale.x, 3.0f);
  EXPECT_EQ(p.width, 1.0f);
  TickEffectTasks(250);
  // A quarter of the life takes 0.25 × 255 = 63.75, cut to 63, off the alpha: 192 = 0xC0. The
  // colour bytes stay as given.
  EXPECT_EQ(p.diffuse, 0xC0204060u);  // 255 - 63
  EXPECT_NEAR(p.position.x, 0.25f, 1e-5f);
  EXPECT_NEAR(p.position.y, 1.0f + 0.125f, 1e-5f);  // v += a·dt first
  EXPECT_NE(DrawFrame().Rgb(320, 240), 0u);
  // At exactly 1000 ms the shadow is fully clear but still alive; one millisecond more ends it.
  TickEffectTasks(750);
  EXPECT_EQ(p.diffuse >> 24, 0u);
  TickEffectTasks(1);
  EXPECT_EQ(FxBillboard_Get(FxBillboard_LastRef()), nullptr);
}

class Clouds : public effects_test::PieceTest {
 protected:
  // Looks up the task's ring first and returns an empty list when there is none, so a check of the
  // size catches a missing ring.
  static std::vector<D3DLVERTEX> Vertices(EffectTask* task) {
    FxRing* ring = Fx_RingOf(task);
    return ring ? effects_test::Vertices(ring->vertex_buffer) : std::vector<D3DLVERTEX>();
  }
};

TEST_F(Clouds, TheCloudRingWrapsItsTextureRoundTheRing) {
  // The second number is the repeat expected for that size, not an argument.
  for (const auto& [size, repeat] : {std::pair{25.0f, 1.0f}, std::pair{100.0f, 2.0f}}) {
    EffectTask* task = Fx_CloudRing(D3DVECTOR(0, 0, 0), size, 10, 50, 1.0f, 0.5f);
    FxRing* ring = Fx_RingOf(task);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->params.tu1, repeat);
    EXPECT_EQ(ring->params.tv_b, repeat);
    EXPECT_EQ(ring->params.segments, 32);
    EXPECT_EQ(ring->params.colour_a, 0xFFFFFFFFu);
    EXPECT_EQ(ring->params.colour_b, 0xFF7F7F7Fu);
    // Polar texture coordinates: at λ = 0 the u is the repeat times radius over size.
    const std::vector<D3DLVERTEX> v = Vertices(task);
    // 32 segments need 33 pairs of inner and outer vertices, as the first pair is repeated to
    // close the ring: 66.
    ASSERT_EQ(v.size(), 66u);
    // For size 25 the inner edge gives 1 × 10 / 25 = 0.4; for size 100 it gives 2 × 10 / 100 =
    // 0.2.
    EXPECT_NEAR(v[0].tu, repeat * 10 / size, 1e-5f);
    EXPECT_NEAR(v[1].tu, repeat * 50 / size, 1e-5f);
    // Even indices lie on the inner edge; number 32 belongs to pair 16 of 32, half way round.
    EXPECT_NEAR(v[32].tv, 0.0f, 1e-4f);  // λ = π: along −u
    EXPECT_NEAR(v[32].tu, -repeat * 10 / size, 1e-4f);
    EXPECT_EQ(v[1].color, 0xFF7F7F7Fu);  // no fade at the start
  }
}

TEST_F(Clouds, DriftFadesTheRingFromItsOuterEdgeAndTurnsSpinThePattern) {
  EffectTask* task = Fx_CloudRing(D3DVECTOR(0, 0, 0), 100, 20, 60, 1.0f, 1.0f);
  // The drift is added to each radius before dividing by the size: (20 + 50) / 100 = 0.7 and (60 +
  // 50) / 100 = 1.1.
  Fx_UpdateCloudRing(task, 50, kFxPi / 2, 0);  // k: A 0.7, B 1.1
  std::vector<D3DLVERTEX> v = Vertices(task);
  EXPECT_EQ(v[0].color >> 24, 76u);  // (1 - 0.7) · 255
  EXPECT_EQ(v[1].color >> 24, 0u);   // past 1: clear
  EXPECT_NEAR(v[0].tu, 0.0f, 1e-4f);  // turned a quarter
  // The quarter turn moves the coordinate from u to v, and its length is the repeat of 2 times the
  // drifted 0.7.
  EXPECT_NEAR(v[0].tv, 2 * 0.7f, 1e-4f);
  Fx_UpdateCloudRing(task, -150, 0, 0);  // k below 0: opaque
  v = Vertices(task);
  EXPECT_EQ(v[0].color >> 24, 255u);
  EXPECT_EQ(v[1].color >> 24, 255u);

  // The ring lives until it is ended.
  for (int i = 0; i < 10; ++i) TickEffectTasks(1000);
  ASSERT_NE(Fx_RingOf(task), nullptr);
  // FxNode_End gets the address of a copy, so task keeps its value for the checks that follow.
  EffectTask* handle = task;
  FxNode_End(&handle);
  TickEffectTasks(16);
  EXPECT_EQ(Fx_RingOf(task), nullptr);
  Fx_UpdateCloudRing(task, 1, 1, 1);  // an ended ring is left alone

  // Without a texture period the pattern stays at the centre; nothing divides by zero.
  EffectTask* flat = Fx_CloudRing(D3DVECTOR(0, 0, 0), 0, 1, 2, 1.0f, 1.0f);
  Fx_UpdateCloudRing(flat, 1, 0, 0);
  for (const D3DLVERTEX& vertex : Vertices(flat)) {
    EXPECT_EQ(vertex.tu, 0.0f);
    EXPECT_EQ(vertex.color >> 24, 255u);
  }
}

TEST_F(Clouds, ACloudRingAndAShadowOnTheScreen) {
  // Blotches of cloud, so that the polar wrapping shows.
  dir_.Write("texture/cloud.bmp", tools::WriteBmp24(32, 32, [](int x, int y) {
               const uint32_t c = static_cast<uint32_t>(((x / 8 + y / 8) % 2) ? 0xA0 : 0x30);
               return c << 16 | c << 8 | c;
             }));
  WriteTexture("shadow.bmp", 8, 8, 0x8080FF);
  const D3DVECTOR eye(0, 6, -8), look(0, 0, 0), up(0, 1, 0);
  D3D_SetView(&eye, &look, &up);
  EffectTask* ring = Fx_CloudRing(D3DVECTOR(0, 0, 0), 100, 1, 4, 1.0f, 0.6f);
  Fx_UpdateCloudRing(ring, 20, 0.5f, -0.5f);
  const D3DVECTOR at(2, 1, 0), still(0, 0, 0);
  Fx_Shadow(1000, &at, &still, 0, 0, 0, 1.5f, 0xFFFFFFFF);
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/cloud_ring"));
}

TEST_F(Clouds, ACloudPuffFadesTowardItsRim) {
  WriteTexture("cloud.bmp", 8, 8, 0x808080);
  EffectTask* task = Fx_CloudPuff(D3DVECTOR(0, 0, 0), 0.2f, 0.5f, D3DVECTOR(0, 1, 0));
  FxSheet* sheet = Fx_SheetOf(task);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->params.columns, 5);
  EXPECT_EQ(sheet->params.width, 1500.0f);
  EXPECT_EQ(sheet->params.du, 0.2f);
  EXPECT_EQ(sheet->params.blend_mode, 2);
  DWORD n = 0;
  D3DLVERTEX* v = FxNode_LockVertices(sheet->vertex_buffer, &n);
  ASSERT_NE(v, nullptr);
  // Five columns need six vertices across, and six rows of them make 36.
  ASSERT_EQ(n, 36u);
  for (DWORD i = 0; i < n; ++i) {
    const float r = std::sqrt(v[i].x * v[i].x + v[i].z * v[i].z);
    SCOPED_TRACE(r);
    const DWORD alpha = v[i].color >> 24;
    // 750 is half the width of 1500. Inside three quarters of it, 562.5, the alpha is constant;
    // the stretch between the two limits is where the fade runs, and no alpha is checked there.
    if (r < 0.75f * 750) {
      EXPECT_EQ(alpha, 127u);  // 0.5 of full inside
    } else if (r >= 750) {
      EXPECT_EQ(alpha, 0u);  // clear from 750 on
    }
    EXPECT_EQ(v[i].color & 0xFFFFFF, 0xFFFFFFu);
  }
  sheet->vertex_buffer->Unlock();
  // It drifts slowly and lives until it is ended.
  const float tu0 = sheet->params.tu0;
  TickEffectTasks(1000);
  // The texture origin slides by 0.06 in one second, which makes the cloud drift without moving
  // any vertex.
  EXPECT_NEAR(sheet->params.tu0, tu0 - 0.06f, 1e-5f);
  EffectTask* handle = task;
  FxNode_End(&handle);
  TickEffectTasks(16);
  EXPECT_EQ(Fx_SheetOf(task), nullptr);
  // Both a finished puff and a null task must be accepted without effect.
  Fx_UpdateCloudPuff(task, 1.0f);  // ended: left alone
  Fx_UpdateCloudPuff(nullptr, 1.0f);
}

TEST_F(Clouds, ACloudPuffOnTheScreen) {
  dir_.Write("texture/cloud.bmp", tools::WriteBmp24(32, 32, [](int x, int y) {
               const uint32_t c = static_cast<uint32_t>(((x / 8 + y / 8) % 2) ? 0xC0 : 0x40);
               return c << 16 | c << 8 | c;
             }));
  // The puff lies 2000 units away, far beyond the fixture's far plane of 100, so the depth range
  // is widened before drawing.
  D3D_SetProjection(1.0f, 5000.0f, kFxPi / 4);
  Fx_CloudPuff(D3DVECTOR(0, 0, 2000), 0.5f, 1.0f, D3DVECTOR(0, 0, -1));
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/cloud_puff"));
}

TEST_F(Clouds, TheImpactFlashIsTwoDomesAndFourRingsInThreeDAndOnlySoundsWithout) {
  WriteTexture("effect02.bmp", 8, 8, 0x402010);
  WriteTexture("effect06.bmp", 8, 8, 0x303060);
  // Bright on the left half and dark on the right, so the way the texture is laid on shows in the
  // golden picture.
  dir_.Write("texture/effect12.bmp", tools::WriteBmp24(16, 16, [](int x, int) { return x < 8 ? 0xFFA040u : 0x402000u; }));
  EffectTask* burst = Fx_DomeFlashBurst(800, D3DVECTOR(0, 0, 0), 0.4f, 0xFFFFFFFF, "effect02.bmp");
  FxDome* dome = Fx_DomeOf(burst);
  ASSERT_NE(dome, nullptr);
  EXPECT_EQ(dome->params.life, 100u + 700u);  // grows an eighth, shrinks seven eighths
  EXPECT_EQ(dome->params.slices, 16);
  // Clears the burst above, so the count of six below belongs to the impact flash alone.
  EndEffectTasks();

  Fx_ImpactFlash(600, D3DVECTOR(0, -1, 0));
  EXPECT_EQ(ActiveTasks(), 6);
  // 200 ms into a flash of 600 ms, while it is still in full view.
  for (int frame = 0; frame < 5; ++frame) TickEffectTasks(40);
  EXPECT_TRUE(MatchesGolden(DrawFrame(), "effects/impact_flash"));
  // Bounded at 200 frames, about 6.6 seconds, so a task that does not end fails the count below
  // instead of hanging the test.
  for (int frame = 0; frame < 200 && ActiveTasks() > 0; ++frame) {
    TickEffectTasks(33);
    DrawFrame();
  }
  EXPECT_EQ(ActiveTasks(), 0);

  Fx_Set3D(0);
  // Without 3D effects no task is made, so callers must expect null here.
  EXPECT_EQ(Fx_DomeFlashBurst(800, D3DVECTOR(0, 0, 0), 0.4f, 0xFFFFFFFF, "effect02.bmp"), nullptr);
  Fx_ImpactFlash(600, D3DVECTOR(0, 0, 0));
  EXPECT_EQ(ActiveTasks(), 0);
}

}  // namespace

