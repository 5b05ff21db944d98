// Every preset of the pieces runs with and without 3D effects, draws, ends by itself (the dome
// column when ended) and leaves no task, sprite, item or user data behind; AddressSanitizer
// watches the memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/toolkit/billboards.h"
#include "effects/toolkit/dome_flash.h"
#include "effects/toolkit/light_flash.h"
#include "effects/toolkit/rings.h"
#include "effects/toolkit/sparkle_burst.h"
#include "effects/toolkit/triangles.h"
#include "tests/effects/effect_sprites.h"
#include "tests/effects/piece_fixture.h"

namespace {

using namespace win;

// The test parameter is the value given to Fx_Set3D, so each test body runs once with 3D effects
// and once without.
class Presets : public effects_test::PieceTest, public ::testing::WithParamInterface<int> {
 protected:
  // Writes the sprite and texture files the presets load. The pool is initialised first because
  // CreateSprite and the pool scans below work on it.
  void SetUp() override {
    PieceTest::SetUp();
    InitSpritePool();
    std::vector<std::pair<std::string, std::string>> motions;
    for (const char* m : {"TWINKLE_R", "TWINKLE_G", "TWINKLE_B", "TWINKLE_Y", "TWINKLE_P", "TWINKLE_O", "TWINKLE_W",
                          "TWINKLE_S"})
      motions.push_back({m, "s100p1-4"});
    effects_test::WriteSpriteFile(dir_, "twinkle.kel", motions);
    for (const char* f : {"light_r.kel", "light_g.kel", "light_b.kel", "light_y.kel", "light_p.kel", "light_o.kel",
                          "light_w.kel", "light_s.kel"})
      effects_test::WriteSpriteFile(dir_, f, {{"L", "s100p1-2"}, {"SS", "s100p1-2"}, {"S", "s100p1-2"},
                                              {"M", "s100p1-2"}, {"L", "s100p1-2"}});
    effects_test::WriteSpriteFile(dir_, "unit.kel", {{"stand", "s100p1-2"}});
    // Plain grey pictures are enough here, since no test in this suite compares pixels.
    for (const char* t : {"effect06.bmp", "effect07.bmp", "effect12.bmp", "effect24.bmp", "tes.bmp"})
      WriteTexture(t, 16, 16, 0x808080);
  }
  // Sprites are released before the base class ends the remaining tasks and takes the Direct3D
  // fixture down.
  void TearDown() override {
    ReleaseAllSprites();
    PieceTest::TearDown();
  }
  // A pool record counts as live while its def is set.
  static int LiveSprites() {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) n += GetSpritePool()[i].def ? 1 : 0;
    return n;
  }
};

TEST_P(Presets, EveryPresetRunsAndEnds) {
  Fx_Set3D(GetParam());
  ISprite* unit = CreateSprite("unit.kel", 1);
  ASSERT_NE(unit, nullptr);
  unit->SetPos3D(1, 0, 0);
  const D3DVECTOR p(0, 0, 0), up(0, 1, 0), none(0, 0, 0);
  // Ten kinds are passed although eight light files are written, so kinds beyond the number of
  // files are exercised too.
  for (int kind = 0; kind <= 9; ++kind) {
    Fx_LightBurst(0, 0, 0, kind);
    Fx_LightBurstOnUnit(unit, kind);
    Fx_LightBurstEx(900, 0, 1, 0, kind);
  }
  EndEffectTasks();  // the pool has 64 slots: a few of each at a time
  // The column does not look at the 3D flag; it lives until it is ended.
  EffectTask* column = Fx_DomeColumn(0, 0, 0, 0, 1, 0, 1, 3, 0xFF406080);
  ASSERT_NE(column, nullptr);
  // The last value has the size of a colour rather than of a small index, so large kinds go
  // through the same calls.
  for (int kind : {0, 6, 8, 0x406080}) {
    Fx_DomeFlashAt(0, 0, 0, up, kind);
    Fx_DomeFlashAtUnit(unit, none, kind);
    Fx_DomeFlashOnUnit(unit, kind);
    Fx_RingWave(p, kind & 1, 1.0f, kind);
    Fx_RingWaveOnUnit(unit, 0, -2.0f, kind);
    Fx_RingFlash(p, none, 1.0f, kind);
    Fx_RingFlashOnUnit(unit, up, 0.5f, kind);
    FxRingFlash12Args args;
    args.life = 700;
    args.scale_from = 2;
    args.scale_to = 0.5f;
    args.kind = kind;
    Fx_RingFlash12(args);
    Fx_RingFlash24(800, p, 2, 0.5f, 1, 3, kind);
    Fx_RingFlashEx(900, p, 3, 1, -1, 2, 0, kind);
    Fx_RingFlashEx1(600, p, 1, 0, 1, kind);
  }
  Fx_Flash07(p, 3);
  Fx_Flash07OnUnit(unit, 8);
  Fx_SparkBurstOnUnit(unit);
  Fx_SparkleBurst(0, 1, 0, 1, 0, 0, 4);
  // 160 frames of 50 ms. Tasks advance first, then sprites, then the frame is drawn, so each
  // preset is also drawn in its last moments.
  for (int ms = 0; ms < 8000; ms += 50) {
    // The equality holds because 1000 is a multiple of the 50 ms step; with a step that skips 1000
    // the column would not be ended and the task count below would fail.
    if (ms == 1000) FxNode_End(&column);
    TickEffectTasks(50);
    UpdateAllSprites(50);
    DrawFrame();
  }
  // Ended tasks must also have given back what they held: sprites, triangle batches and billboards
  // are counted separately because each has its own store.
  EXPECT_EQ(ActiveTasks(), 0);
  EXPECT_EQ(LiveSprites(), 1) << "the unit alone";
  EXPECT_EQ(FxTriangleBatch_Count(), 0);
  EXPECT_EQ(FxBillboard_Count(), 0);
}

// 32 light particles across the direction, and two ring flashes in 3D only.
TEST_P(Presets, SparkleBurst) {
  Fx_Set3D(GetParam());
  ISprite* last = Fx_SparkleBurst(0, 0, 0, 0, 0, 1, 2);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(LiveSprites(), 32);
  // The two tasks are the ring flashes; without 3D the sprites are all there is.
  EXPECT_EQ(ActiveTasks(), GetParam() ? 2 : 0);
  UpdateAllSprites(100);
  for (int i = 0; i < kSpritePoolSize; ++i) {
    ISprite& s = GetSpritePool()[i];
    if (!s.def) continue;
    D3DVECTOR at;
    s.GetPos3D(&at);
    // The burst's direction is (0, 0, 1), so particles spreading across it keep z at 0 while x and
    // y grow.
    EXPECT_NEAR(at.z, 0.0f, 1e-4f) << "across the direction";
    // After 100 ms each particle must be more than half a unit from the origin, which rules out
    // sprites that were made but do not move.
    EXPECT_GT(Magnitude(at), 0.5f);
  }
  // With the 100 ms above, the sprites have had 700 ms and the tasks 600 ms when both must be
  // gone.
  for (int ms = 0; ms < 600; ms += 50) {
    TickEffectTasks(50);
    UpdateAllSprites(50);
  }
  EXPECT_EQ(LiveSprites(), 0);
  EXPECT_EQ(ActiveTasks(), 0);
}

// The instances are numbered by position: /0 in a test name is the run with 3D effects, /1 the run
// without.
INSTANTIATE_TEST_SUITE_P(ThreeDAndTwoD, Presets, ::testing::Values(1, 0));

}  // namespace
