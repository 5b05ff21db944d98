/*
 * Checks the flying light particles that Fx_SpawnLight makes as sprites: which file and animation
 * a kind and a size choose, and how a particle moves, fades and ends. Time passes only through
 * UpdateAllSprites, so each position and alpha follows from the steps given. The fixture writes
 * sprite files for some kinds only, which lets a missing file be tested too.
 */
#include <gtest/gtest.h>

#include <string>

#include "effects/toolkit/comets.h"
#include "effects/toolkit/fx_state.h"
#include "tests/effects/effect_sprites.h"

namespace {

using namespace win;

class LightParticles : public effects_test::SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // The base SetUp must run first, as it prepares the directory written to here.
    for (const char* f : {"light_r.kel", "light_w.kel", "light_f.kel"})
      effects_test::WriteSpriteFile(dir_, f, {{"SS", "s100p1-2"}, {"S", "s100p1-2"}, {"M", "s100p1-2"}, {"L", "s100p1-2"}});
  }
};

TEST_F(LightParticles, AParticleFliesAndFadesOverTheSecondHalfOfItsLife) {
  const D3DVECTOR at(1, 0, 0);
  ISprite* light = Fx_SpawnLight(1000, &at, 0, 2, 0, 0, -1, 0, 0, 1);
  ASSERT_NE(light, nullptr);
  EXPECT_STREQ(light->GetAnimation(), "S");
  EXPECT_EQ(std::string(light->def->name).find("light_r.kel") != std::string::npos, true);
  const struct {
    DWORD step;
    int alpha;
    float y;
  } steps[] = {{250, 255, 0.4375f}, {250, 255, 0.8125f}, {250, 128, 1.125f}, {250, 0, 1.375f}};
  // Alpha stays at 255 up to 500 ms, then falls: at 750 ms, 255 · 250 / 500 rounds to 128. The
  // first step takes the speed from 2 to 1.75, and 1.75 · 0.25 gives 0.4375.
  for (const auto& s : steps) {
    UpdateAllSprites(s.step);
    EXPECT_EQ(light->GetAlpha(), s.alpha);
    D3DVECTOR p;
    light->GetPos3D(&p);
    EXPECT_NEAR(p.y, s.y, 1e-5f);  // v += a·dt, then p += v·dt
    EXPECT_EQ(p.x, 1.0f);
  }
  // At age = life the particle is still live with alpha 0; the first update past it removes it.
  EXPECT_EQ(LiveSprites(), 1);
  UpdateAllSprites(1);
  EXPECT_EQ(LiveSprites(), 0);
}

TEST_F(LightParticles, KindsSizesAndThePause) {
  const D3DVECTOR at(0, 0, 0);
  EXPECT_EQ(Fx_SpawnLight(100, &at, 0, 0, 0, 0, 0, 0, 10, 0), nullptr);
  EXPECT_EQ(Fx_SpawnLight(100, &at, 0, 0, 0, 0, 0, 0, -1, 0), nullptr);
  EXPECT_EQ(Fx_SpawnLight(100, &at, 0, 0, 0, 0, 0, 0, 2, 0), nullptr);  // no such file here
  EXPECT_EQ(LiveSprites(), 0);

  // Size 7 is beyond the four animations and gets the largest, L.
  ISprite* dark = Fx_SpawnLight(1000, &at, 1, 0, 0, 0, 0, 0, 8, 7);
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->blend_mode, 3);
  EXPECT_EQ(dark->GetAlpha(), 240);
  EXPECT_STREQ(dark->GetAnimation(), "L");
  EXPECT_NE(std::string(dark->def->name).find("light_w.kel"), std::string::npos);
  ISprite* fire = Fx_SpawnLight(1000, &at, 0, 0, 0, 0, 0, 0, 9, 0);
  ASSERT_NE(fire, nullptr);
  EXPECT_NE(std::string(fire->def->name).find("light_f.kel"), std::string::npos);
  EXPECT_STREQ(fire->GetAnimation(), "SS");

  Fx_SetPaused(1);
  // These 2000 ms are twice the particles' life, yet both survive: paused time neither moves nor
  // ages them.
  for (int i = 0; i < 10; ++i) UpdateAllSprites(200);
  D3DVECTOR p;
  dark->GetPos3D(&p);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(LiveSprites(), 2);
  Fx_SetPaused(0);
  UpdateAllSprites(100);
  dark->GetPos3D(&p);
  EXPECT_NEAR(p.x, 0.1f, 1e-6f);
  EXPECT_EQ(dark->GetAlpha(), 255);  // the first step sets the fade's own alpha

  // A particle of a millisecond has no halves to fade over and nothing divides by zero.
  ISprite* flash = Fx_SpawnLight(1, &at, 0, 0, 0, 0, 0, 0, 0, 0);
  // Age now equals life, so the sprite still exists and may be read.
  UpdateAllSprites(1);
  EXPECT_EQ(flash->GetAlpha(), 255);
}

}  // namespace
