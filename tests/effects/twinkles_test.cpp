/*
 * Drives light flashes, twinkle bursts, spirals and fountains through simulated milliseconds and
 * checks the sprites they leave in the shared pool. Effects draw their layout from the global
 * random generator, so a test seeds it, starts an effect, then seeds it again and repeats the
 * draws to learn the expected times and distances. Flashes advance with UpdateAllSprites alone,
 * while bursts and spirals are stepped with Frame and the fountain mostly with TickEffectTasks. A
 * pool slot counts as in use while its def is set, and its serial tells one occupant from the
 * next.
 */
#include "effects/toolkit/twinkles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/toolkit/fx_state.h"
#include "effects/toolkit/helpers.h"
#include "effects/toolkit/light_flash.h"
#include "engine/files/system_report.h"
#include "tests/effects/effect_sprites.h"

namespace {

using namespace win;
using effects_test::WriteSpriteFile;

class Twinkles : public effects_test::SpriteTest {
 protected:
  // The motion names written here are the strings the tests later expect from GetAnimation, so a
  // renamed motion must change in both places.
  void SetUp() override {
    SpriteTest::SetUp();
    std::vector<std::pair<std::string, std::string>> motions;
    for (const char* m : {"TWINKLE_R", "TWINKLE_G", "TWINKLE_W", "TWINKLE_S"}) motions.push_back({m, "s100p1-4"});
    WriteSpriteFile(dir_, "twinkle.kel", motions);
    for (const char* f : {"light_r.kel", "light_w.kel", "light_f.kel"})
      WriteSpriteFile(dir_, f, {{"SS", "s100p1-2"}, {"S", "s100p1-2"}, {"M", "s100p1-2"}, {"L", "s100p1-2"}});
  }
  static ISprite& Slot(int i) { return GetSpritePool()[i]; }
  static D3DVECTOR Pos(int i) {
    D3DVECTOR p;
    Slot(i).GetPos3D(&p);
    return p;
  }
};

TEST_F(Twinkles, ALightFlashFadesInAndOutAndFreesItself) {
  ISprite* flash = Fx_LightFlash(1000, 1, 2, 3, 0);
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->GetAlpha(), 0);
  EXPECT_STREQ(flash->GetAnimation(), "L");
  // The 1000 ms split into two halves of 500: 250 ms in gives 255 * 250 / 500 = 127, the midpoint
  // 255, and 250 ms later 255 - 127 = 128.
  const std::pair<DWORD, int> steps[] = {{250, 127}, {250, 255}, {250, 128}, {250, 0}};
  for (const auto& [ms, alpha] : steps) {
    UpdateAllSprites(ms);
    EXPECT_EQ(flash->GetAlpha(), alpha);
  }
  // At exactly its full duration the flash is transparent but still holds its slot; it takes one
  // more millisecond to free it.
  EXPECT_EQ(LiveSprites(), 1);
  UpdateAllSprites(1);
  EXPECT_EQ(LiveSprites(), 0);

  // Kind 8: subtractive, peaking at 240; a unit's flash stands 0.4 above it; unknown kinds none.
  ISprite unit = {};
  unit.SetPos3D(5, 1, 0);
  ISprite* dark = Fx_LightFlashOnUnit(100, &unit, 8);
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->blend_mode, 3);
  EXPECT_EQ(dark->world, D3DVECTOR(5, 1.4f, 0));
  // Half of the 100 ms, where the fade turns and the alpha is at its peak.
  UpdateAllSprites(50);
  EXPECT_EQ(dark->GetAlpha(), 240);
  EXPECT_EQ(Fx_LightFlash(100, 0, 0, 0, 9), nullptr);
  // A flash of 1 ms has no halves: it shows at its peak, no division by zero.
  ISprite* blink = Fx_LightFlash(1, 0, 0, 0, 0);
  UpdateAllSprites(1);
  EXPECT_EQ(blink->GetAlpha(), 255);
}

TEST_F(Twinkles, AnOutwardSparkleGoesFromTheCentreToItsReachWhileItFades) {
  SetRandomSeed(42);
  const D3DVECTOR centre(1, 0.5f, -2);
  ASSERT_NE(Fx_TwinkleBurst(centre, 0, 0.0f, 0), nullptr);
  // The same draws as the burst's: azimuth, elevation, reach, start for each of 28.
  SetRandomSeed(42);
  std::vector<std::pair<DWORD, float>> sparkles;  // start, reach
  for (int i = 0; i < 28; ++i) {
    GetRandom(358);
    GetRandom(180);
    // The division is in floats, so a draw of 7 gives 1.4 + 2 = 3.4. The order of the four draws
    // matters, since any swap would pair the wrong reach with a start.
    const float reach = static_cast<float>(GetRandom(10)) / 5.0f + 2.0f;
    sparkles.push_back({static_cast<DWORD>(GetRandom(1200)), reach});
  }
  // Pairs compare by start first, so this is the earliest sparkle together with its own reach.
  const auto first = *std::min_element(sparkles.begin(), sparkles.end());
  ASSERT_GT(first.first, 0u);
  // No other sparkle may start by the following millisecond, or the count of one live sprite and
  // the use of slot 0 below would not hold.
  ASSERT_EQ(std::count_if(sparkles.begin(), sparkles.end(), [&](auto& s) { return s.first <= first.first + 1; }), 1);
  SetRandomSeed(7);  // later draws do not matter

  Frame(first.first);
  ASSERT_EQ(LiveSprites(), 1);
  EXPECT_EQ(Pos(0), centre);
  EXPECT_EQ(Slot(0).GetAlpha(), 255);
  EXPECT_STREQ(Slot(0).GetAnimation(), "TWINKLE_R");
  Frame(1000);  // its end time
  EXPECT_NEAR(Magnitude(Pos(0) - centre), first.second, 1e-4f);
  EXPECT_EQ(Slot(0).GetAlpha(), 0);
  const uint32_t serial = Slot(0).serial;
  Frame(1);
  // Another sparkle may take the slot in the same frame, so a set def alone does not show that the
  // old one stayed; a changed serial proves the release too.
  EXPECT_TRUE(!Slot(0).def || Slot(0).serial != serial);  // released after its end
}

TEST_F(Twinkles, BurstsAndSpiralsGoOnDuringTheCutInPauseAndEndOnTime) {
  Fx_SetPaused(1);
  SetRandomSeed(3);
  EffectTask* burst = Fx_TwinkleBurst(D3DVECTOR(0, 0, 0), 1, 1.0f, 1);
  EffectTask* spiral = Fx_TwinkleSpiralAt(D3DVECTOR(0, 0, 0), 0, 1.0f, 0);
  ASSERT_NE(burst, nullptr);
  ASSERT_NE(spiral, nullptr);
  int most = 0;
  // Stops at 2200, the latest start of about 1200 plus the 1000 ms a sparkle lasts, so the burst
  // must still be active.
  for (DWORD age = 100; age <= 2200; age += 100) {
    Frame(100);
    most = std::max(most, LiveSprites());
  }
  EXPECT_GT(most, 10);
  EXPECT_TRUE(burst->active);
  Frame(100);  // 2300: the burst is over, its sprites released with it
  EXPECT_FALSE(burst->active);
  EXPECT_TRUE(spiral->active);
  for (int i = 0; i < 5; ++i) Frame(100);
  EXPECT_TRUE(spiral->active);  // 2800
  Frame(100);
  EXPECT_FALSE(spiral->active);
  EXPECT_EQ(LiveSprites(), 0);
}

TEST_F(Twinkles, KindsChooseMotionsFilesAndBlendModes) {
  // A twinkle burst of kind 9 makes its sprites but shows nothing.
  SetRandomSeed(5);
  Fx_TwinkleBurst(D3DVECTOR(0, 0, 0), 0, 0.0f, 9);
  // 1400 ms is well inside the burst's life, so sprites exist to be examined.
  for (int i = 0; i < 14; ++i) Frame(100);
  EXPECT_GT(LiveSprites(), 0);
  for (int i = 0; i < kSpritePoolSize; ++i)
    if (Slot(i).def) {
      EXPECT_STREQ(Slot(i).GetAnimation(), "");
      EXPECT_FALSE(Slot(i).IsVisible());
    }
  EndEffectTasks();
  EXPECT_EQ(LiveSprites(), 0);

  struct Case {
    int kind;
    const char* file;
    int blend;
  };
  for (const Case& c : {Case{9, "light_w.kel", 3}, Case{8, "light_f.kel", 0}, Case{0, "light_r.kel", 0}}) {
    SetRandomSeed(8);
    Fx_LightSpiral(D3DVECTOR(0, 0, 0), 2.0f, 3.0f, 0, 1.0f, c.kind);
    for (int i = 0; i < 19; ++i) Frame(100);
    int seen = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      if (!Slot(i).def) continue;
      ++seen;
      EXPECT_STREQ(Slot(i).def->name, c.file) << c.kind;
      EXPECT_EQ(Slot(i).blend_mode, c.blend) << c.kind;
      const std::string size = Slot(i).GetAnimation();
      // "L" is in the sprite file as well, but a spiral must not pick it.
      EXPECT_TRUE(size == "SS" || size == "S" || size == "M") << size;
      // On the circle of radius 2, between the centre's height and 3 above it.
      const D3DVECTOR p = Pos(i);
      EXPECT_NEAR(std::hypot(p.x, p.z), 2.0f, 1e-4f);
      EXPECT_GE(p.y, 0.0f);
      EXPECT_LE(p.y, 3.0f);
    }
    EXPECT_GT(seen, 0) << c.kind;
    EndEffectTasks();
  }
  // Kinds outside the table make no light sparkles at all.
  Fx_LightSpiral(D3DVECTOR(0, 0, 0), 2.0f, 3.0f, 0, 1.0f, 12);
  for (int i = 0; i < 19; ++i) Frame(100);
  EXPECT_EQ(LiveSprites(), 0);
}

TEST_F(Twinkles, TheFountainEndsWithItsFourthThrowAndLeavesItsSpritesFlying) {
  SetRandomSeed(21);
  EffectTask* fountain = Fx_TwinkleFountain(D3DVECTOR(0, 1, 0), 0.5f, 8);
  ASSERT_NE(fountain, nullptr);
  SetRandomSeed(21);
  DWORD last = 0;
  // The first throw needs no draw; the other three start at drawn times, and the largest decides
  // when the task ends.
  for (int i = 0; i < 3; ++i) last = std::max(last, static_cast<DWORD>(GetRandom(700)));
  SetRandomSeed(9);
  Frame(1);
  EXPECT_GE(LiveSprites(), 1);  // the first is thrown at once
  for (DWORD age = 2; age <= last; ++age) {
    // Ticks the tasks without UpdateAllSprites, so early sprites do not finish their motion before
    // all four are counted.
    TickEffectTasks(1);
    ASSERT_TRUE(fountain->active) << age;
  }
  TickEffectTasks(1);  // the last start time now lies below the age
  EXPECT_FALSE(fountain->active);
  EXPECT_EQ(LiveSprites("TWINKLE_W"), 4);
  for (int i = 0; i < kSpritePoolSize; ++i)
    if (Slot(i).def) {
      EXPECT_EQ(Slot(i).blend_mode, 3);
    }
  // They free themselves when their motion ends.
  for (int i = 0; i < 10; ++i) UpdateAllSprites(100);
  EXPECT_EQ(LiveSprites(), 0);
}

int Keep(EffectTask*, int, DWORD) { return 1; }

// Tasks are allocated until none is left, so each maker has to fail at its own allocation.
TEST_F(Twinkles, AFullPoolMakesNothing) {
  while (EffectTask* t = AllocEffectTask()) t->proc = Keep;
  SetRandomSeed(1);
  // Notes the first number of seed 1; if a failed maker drew anything, the same call at the end
  // would be further along the sequence.
  const int next = GetRandom(1000);
  SetRandomSeed(1);
  EXPECT_EQ(Fx_TwinkleBurst(D3DVECTOR(0, 0, 0), 0, 1, 0), nullptr);
  EXPECT_EQ(Fx_TwinkleSpiral(D3DVECTOR(0, 0, 0), 0, 1, 1, 0), nullptr);
  EXPECT_EQ(Fx_TwinkleFountain(D3DVECTOR(0, 0, 0), 1, 0), nullptr);
  EXPECT_EQ(Fx_LightSpiral(D3DVECTOR(0, 0, 0), 1, 1, 0, 1, 0), nullptr);
  EXPECT_EQ(GetRandom(1000), next);  // nothing drawn either
}

}  // namespace
