/*
 * Checks the helpers that start, save and restore unit motions, the spawners whose sprites free
 * themselves, and the full-screen flash, using small sprite files written at set-up. A motion
 * string such as s50p1-4 means frames 1 to 4 at 50 ms each, so the times given to UpdateAllSprites
 * decide which frame or end a test lands on. The unit tests depend on order: Fx_SaveMotions
 * records what the units show, later calls change it, and the restoring and protecting calls work
 * from that record. The flash is checked through recorded primitives in 3D and through back buffer
 * pixels in 2D.
 */
#include "effects/toolkit/motions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/toolkit/fx_state.h"
#include "engine/graphics/d3d_layer.h"
#include "tests/effects/effect_sprites.h"
#include "tests/support/d3d_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/recording_device.h"

namespace {

using namespace win;
using effects_test::SpriteTest;
using effects_test::WriteSpriteFile;

class UnitMotions : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    WriteSpriteFile(dir_, "unit.kel",
                    {{"STAND", "s50p1-4"}, {"DAMAGE", "s50p1-2"}, {"STONE", "p1"}, {"FAINT", "p1"}, {"ARIA4", "s50p1-2"},
                     {"ARIA1", "s50p1-2"}, {"CAST5", "s50p1-2"}, {"CAST4", "s50p1-2"}, {"WALK", "s50p1-4"}});
  }
  // Makes a unit that already loops the given motion, so a motion played once later shows up as a
  // cleared loop flag and a set end callback. Character 0, the default, stands for no character
  // when the motion table is consulted.
  ISprite* Unit(const char* motion, int character = 0) {
    ISprite* s = CreateSprite("unit.kel", 1);
    EXPECT_NE(s, nullptr);
    s->SetAnimation(motion, kFxPlayLooping, 0);
    s->character_id = character;
    return s;
  }
};

TEST_F(UnitMotions, TwelveOfEachListAreRememberedAndPutBackAllAreShown) {
  std::vector<ISprite*> units;
  for (int i = 0; i < 15; ++i) units.push_back(Unit(i % 2 ? "STAND" : "WALK"));
  // Fifteen units are passed but the record holds twelve, so indices 12 to 14 go through the same
  // calls below without being remembered.
  Fx_SaveMotions(units.data(), 15, nullptr, 0);
  for (ISprite* u : units) {
    Fx_PlayMotion(u, "DAMAGE", 0);
    // Values that differ from the reset state (blend 0, alpha 255), so that a skipped reset is
    // noticed.
    u->SetBlendMode(2)->SetAlpha(10);
  }
  Fx_RestoreTargetMotions(units.data(), 15);
  Fx_ResetUnitDrawing(units.data(), 15, nullptr, 0);
  for (int i = 0; i < 15; ++i) {
    const std::string expected = i < 12 ? (i % 2 ? "STAND" : "WALK") : "DAMAGE";
    EXPECT_EQ(units[i]->GetAnimation(), expected) << i;
    // Playing DAMAGE once installed an end callback on all fifteen; restoring a motion also
    // removes it, so it survives on the last three.
    EXPECT_EQ(units[i]->end_callback != nullptr, i >= 12) << i;
    EXPECT_EQ(units[i]->GetAlpha(), i < 12 ? 255 : 10) << i;
    EXPECT_EQ(units[i]->blend_mode, i < 12 ? 0 : 2) << i;
  }
  EXPECT_EQ(units[0]->flags & kFxPlayLooping, kFxPlayLooping);
  // Hiding has no limit of twelve: all fifteen units must become invisible.
  Fx_ShowUnitList(0, units.data(), 15);
  for (ISprite* u : units) EXPECT_FALSE(u->IsVisible());
}

TEST_F(UnitMotions, DamageSparesProtectedUnitsAndOnlyTheRememberedOnes) {
  std::vector<ISprite*> units;
  for (int i = 0; i < 14; ++i) units.push_back(Unit("STAND"));
  units[1]->SetAnimation("STONE", kFxPlayLooping, 0);
  // The odd spelling proves that protection compares names without regard to case. The label is
  // what GetAnimation returns, so it also shows below that the motion was not restarted.
  std::snprintf(units[1]->label, sizeof units[1]->label, "sToNe");  // as a script may have named it
  units[2]->SetAnimation("FAINT", kFxPlayLooping, 0);
  units[13]->SetAnimation("STONE", kFxPlayLooping, 0);
  Fx_SaveMotions(units.data(), 14, nullptr, 0);

  // The call reports 1 even though the protected unit keeps its motion, so the result alone does
  // not tell whether DAMAGE was started.
  EXPECT_EQ(Fx_PlayTargetMotion("DAMAGE", units.data(), 1), 1);
  EXPECT_STREQ(units[1]->GetAnimation(), "sToNe");
  EXPECT_EQ(Fx_PlayTargetMotion("damage", units.data(), 2), 1);
  EXPECT_STREQ(units[2]->GetAnimation(), "FAINT");
  // Any other motion is still started on a protected unit, looping.
  EXPECT_EQ(Fx_PlayTargetMotion("WALK", units.data(), 1), 1);
  EXPECT_STREQ(units[1]->GetAnimation(), "WALK");
  EXPECT_TRUE(units[1]->flags & kSpriteLoop);

  // An unprotected unit does take DAMAGE, and plays it once: the loop flag it had from Unit is
  // cleared.
  EXPECT_EQ(Fx_PlayTargetMotion("DAMAGE", units.data(), 0), 1);
  EXPECT_STREQ(units[0]->GetAnimation(), "DAMAGE");
  EXPECT_FALSE(units[0]->flags & kSpriteLoop);
  // The 14th was not remembered: not protected, whatever it shows.
  EXPECT_EQ(Fx_PlayTargetMotion("DAMAGE", units.data(), 13), 1);
  EXPECT_STREQ(units[13]->GetAnimation(), "DAMAGE");
  // No motion named NONE was written to unit.kel, so the call reports 0.
  EXPECT_EQ(Fx_PlayTargetMotion("NONE", units.data(), 0), 0);
}

TEST_F(UnitMotions, ChantAndCastFollowTheMotionTable) {
  // One row for each call: aria picks Fx_PlayAria or Fx_PlayCast, and the rest is the state
  // expected afterwards. In these rows loops and end_callback are opposites, because a motion
  // played once carries the callback and a looping one does not.
  struct Case {
    int character, kind;
    bool aria;
    const char* shown;  // after the call; "STAND" when nothing happened
    bool loops;
    bool end_callback;
  };
  const Case cases[] = {
      {2, 4, true, "STAND", true, false},   // entry 0: no chant
      {1, 4, true, "ARIA4", true, false},   // 040100: chant 4 loops
      {1, 1, true, "ARIA1", false, true},   // 010001: chant once
      {0, 4, true, "STAND", true, false},   // no character
      {9, 4, true, "STAND", true, false},
      {1, 11, true, "STAND", true, false},  // no such kind
      {7, 5, false, "CAST5", false, true},  // entry 0: the cast is still played, once
      {3, 4, false, "CAST4", false, true},  // entry 0 again
      {3, 5, false, "CAST5", true, false},  // 050101: the cast loops
      {0, 5, false, "STAND", true, false},
  };
  for (const Case& c : cases) {
    ISprite* u = Unit("STAND", c.character);
    if (c.aria)
      Fx_PlayAria(u, c.kind);
    else
      Fx_PlayCast(u, c.kind);
    const std::string where = std::to_string(c.character) + "/" + std::to_string(c.kind);
    EXPECT_STREQ(u->GetAnimation(), c.shown) << where;
    EXPECT_EQ((u->flags & kSpriteLoop) != 0, c.loops) << where;
    // Compares with the exact function, so a different callback left on the sprite counts as
    // absent.
    EXPECT_EQ(u->end_callback == Fx_MotionEndClearFlag, c.end_callback) << where;
    ISprite::Release(u);
  }
}

TEST_F(UnitMotions, AMotionPlayedOnceStopsOnItsLastFrame) {
  ISprite* u = Unit("STAND");
  EXPECT_EQ(Fx_PlayMotion(u, "DAMAGE", 0), 1);
  // DAMAGE has two frames of 50 ms: 60 ms lands on frame 2, and 120 ms in total is past its end at
  // 100 ms.
  UpdateAllSprites(60);
  EXPECT_EQ(u->frame, 2);
  UpdateAllSprites(60);
  EXPECT_FALSE(u->IsAnimating());
  EXPECT_EQ(u->frame, 2);
  // Reaching the end stops the animation but does not free the sprite; its definition is still
  // there.
  EXPECT_NE(u->def, nullptr);
  // A failed start returns 0 and must leave the callback of the earlier motion in place.
  EXPECT_EQ(Fx_PlayMotion(u, "MISSING", 1), 0);
  EXPECT_EQ(u->end_callback, Fx_MotionEndClearFlag);  // untouched
}

TEST_F(UnitMotions, GroupCentre) {
  ISprite* a = Unit("STAND");
  ISprite* b = Unit("STAND");
  a->SetPos3D(0, 0, 0);
  b->SetPos3D(4, 0, 2);
  ISprite* list[] = {a, b};
  D3DVECTOR centre;
  // Starts at a value no distance can have, so the result must have been written by the call.
  float largest = -1;
  Fx_GroupCentre(&centre, &largest, list, 2);
  EXPECT_EQ(centre, D3DVECTOR(2, 0, 1));
  // The centre (2, 0, 1) lies √(2² + 1²) = √5 from both units.
  EXPECT_FLOAT_EQ(largest, std::sqrt(5.0f));
  // An empty list must overwrite both outputs with zero, not leave the earlier results standing.
  Fx_GroupCentre(&centre, &largest, list, 0);
  EXPECT_EQ(centre, D3DVECTOR(0, 0, 0));
  EXPECT_EQ(largest, 0.0f);
}

class SelfFreeingSprites : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // SPARK lasts 4 × 50 = 200 ms and GLOW 3 × 100 = 300 ms. The timed tests give GLOW lives of
    // 500 and 1000 ms, so there the lifetime, not the motion, ends the sprite.
    WriteSpriteFile(dir_, "spark.kel", {{"SPARK", "s50p1-4"}, {"GLOW", "s100p1-3"}});
  }
};

int g_end_calls = 0;
int g_end_age = 0;
// Records the age at the moment of the call. The user value is read as the sprite's
// FxSpriteMotion, so that record must still exist when the end callback runs.
int CountEnd(ISprite*, int, uintptr_t user) {
  ++g_end_calls;
  g_end_age = static_cast<int>(reinterpret_cast<FxSpriteMotion*>(user)->age);
  return 1;
}
// Frees the sprite from inside its own end callback, which the caller has to notice before it
// touches the record again.
int ReleaseInEnd(ISprite* sprite, int, uintptr_t) {
  ISprite::Release(sprite);
  // A new sprite takes the freed record at once; it must not be released in its place.
  CreateSprite("spark.kel", 1)->SetAnimation("SPARK", kFxPlayLooping, 0);
  return 0;
}

TEST_F(SelfFreeingSprites, OneShotAndMovingSpritesGoAtTheirMotionsEnd) {
  ISprite* one = Fx_SpawnOneShot("spark.kel", "SPARK", D3DVECTOR(1, 2, 3));
  ASSERT_NE(one, nullptr);
  D3DVECTOR p;
  one->GetPos3D(&p);
  EXPECT_EQ(p, D3DVECTOR(1, 2, 3));
  ISprite* mover = Fx_SpawnMoving("spark.kel", "SPARK", D3DVECTOR(0, 0, 0), D3DVECTOR(1, 3, 0), D3DVECTOR(0, -8, 0));
  ASSERT_NE(mover, nullptr);
  UpdateAllSprites(100);
  mover->GetPos3D(&p);
  // Velocity first: (1, 3 - 0.8, 0) × 0.1.
  EXPECT_NEAR(p.x, 0.1f, 1e-6f);
  EXPECT_NEAR(p.y, 0.22f, 1e-6f);
  EXPECT_EQ(LiveSprites(), 2);
  // 201 ms in total, just past SPARK's 200 ms, so both sprites free themselves in this update.
  UpdateAllSprites(101);
  EXPECT_EQ(LiveSprites(), 0);

  // Failures leave nothing behind.
  EXPECT_EQ(Fx_SpawnOneShot("missing.kel", "SPARK", D3DVECTOR(0, 0, 0)), nullptr);
  EXPECT_EQ(Fx_SpawnMoving("spark.kel", "NOSUCH", D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0), D3DVECTOR(0, 0, 0)), nullptr);
  EXPECT_EQ(Fx_SpawnTimed("spark.kel", "NOSUCH", 100, D3DVECTOR(0, 0, 0)), nullptr);
  EXPECT_EQ(LiveSprites(), 0);
}

TEST_F(SelfFreeingSprites, TimedSpritesGoAfterTheirLifetimeAfterTheirEndCallback) {
  // The counters are globals and keep their values between tests, so the count starts again here.
  g_end_calls = 0;
  ISprite* timed = Fx_SpawnTimed("spark.kel", "GLOW", 1000, D3DVECTOR(0, 0, 0), CountEnd);
  ISprite* moving =
      Fx_SpawnTimedMoving("spark.kel", "GLOW", 500, D3DVECTOR(0, 0, 0), D3DVECTOR(2, 0, 0), D3DVECTOR(0, 0, 0));
  ASSERT_NE(timed, nullptr);
  ASSERT_NE(moving, nullptr);
  for (int i = 0; i < 5; ++i) UpdateAllSprites(100);
  EXPECT_EQ(LiveSprites(), 2);  // age 500 is still within the life
  D3DVECTOR p;
  moving->GetPos3D(&p);
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  // 501 ms: the 500 ms sprite goes and the 1000 ms one stays. A life ends when the age exceeds it,
  // not when it equals it.
  UpdateAllSprites(1);
  EXPECT_EQ(LiveSprites(), 1);
  for (int i = 0; i < 4; ++i) UpdateAllSprites(100);
  UpdateAllSprites(99);  // 1000
  EXPECT_EQ(LiveSprites(), 1);
  EXPECT_EQ(g_end_calls, 0);
  UpdateAllSprites(1);
  EXPECT_EQ(g_end_calls, 1);
  EXPECT_EQ(g_end_age, 1001);
  EXPECT_EQ(LiveSprites(), 0);

  // An end callback that releases the sprite itself, and a sprite that takes its record.
  Fx_SpawnTimed("spark.kel", "GLOW", 10, D3DVECTOR(0, 0, 0), ReleaseInEnd);
  UpdateAllSprites(20);
  // One SPARK left means the replacement sprite survived the end of the old one.
  EXPECT_EQ(LiveSprites("SPARK"), 1);
}

// The whole-screen flash, drawn in 3D and added in 2D.
class FillScreen : public testing_support::D3DFixture {
 protected:
  // The 3D flag is shared by the whole program and the 2D test clears it, so it is set again for
  // whatever runs next.
  void TearDown() override {
    Fx_Set3D(1);
    D3DFixture::TearDown();
  }
};

TEST_F(FillScreen, In3DOneAlphaBlendedStripOverTheScreen) {
  testing_support::RecordingDevice recording(d3d_);
  D3D_BeginScene();
  Fx_FillScreen(0x80FF0000);
  D3D_EndScene();
  ASSERT_EQ(recording.primitives.size(), 1u);
  const auto& strip = recording.primitives[0];
  EXPECT_EQ(strip.type, D3DPT_TRIANGLESTRIP);
  ASSERT_EQ(strip.vertices.size(), 4u);
  // Strip order: top left, top right, bottom left, bottom right.
  const float corners[4][2] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(strip.vertices[i].sx, corners[i][0]);
    EXPECT_EQ(strip.vertices[i].sy, corners[i][1]);
    EXPECT_EQ(strip.vertices[i].sz, 1.0f);
    EXPECT_EQ(strip.vertices[i].rhw, 1.0f);
    EXPECT_EQ(strip.vertices[i].color, 0x80FF0000u);
  }
  // Both start at the opposite of the expected value, so a read that stores nothing cannot pass.
  DWORD blend = 0, z = 1;
  D3D_GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &blend);
  D3D_GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
  EXPECT_EQ(blend, 1u);
  EXPECT_EQ(z, 0u);
}

TEST_F(FillScreen, In2DItAddsThePremultipliedColour) {
  Fx_Set3D(0);
  IDDSurface* back = DD_GetBackBuffer();
  RECT all = {0, 0, 640, 480};
  back->Fill(&all, 0);
  RECT spot = {10, 10, 11, 11};
  back->Fill(&spot, 0x00FFFF20);  // a Windows colour: red 0x20, green and blue saturate
  Fx_FillScreen(0x80FF0000);
  Fx_FillScreen(0x0000FF00);  // alpha 0 adds nothing
  testing_support::Picture picture = testing_support::Picture::Of(back);
  // Full red scaled by alpha 0x80 adds 0x80 to black; the far corner shows that the last row and
  // column are covered.
  EXPECT_EQ(picture.Rgb(0, 0), 0x800000u);
  EXPECT_EQ(picture.Rgb(639, 479), 0x800000u);
  // Red 0x20 + 0x80 = 0xA0, while green and blue stay at 0xFF, so the flash adds to the picture
  // and does not replace it.
  EXPECT_EQ(picture.Rgb(10, 10), 0xA0FFFFu);
}

}  // namespace
