// The set-up of the scene tests: the display at a chosen depth, a program folder with the
// pictures and sprites each test writes, an empty sprite pool, and the scenario's pictures and
// player state cleared before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/files/system_report.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "game/scenario/interpreter.h"
#include "game/scenario/message_window.h"
#include "game/scenario/scene.h"
#include "game/shell/shell.h"
#include "tests/support/display_fixture.h"
#include "tests/support/picture.h"
#include "tests/support/standing_sprite.h"
#include "tools/bmp/bmp_writer.h"

namespace scene_test {

// 0x00BBGGRR from 0xRRGGBB, for the fills.
inline win::COLORREF Ref(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

class SceneFixture : public testing_support::DisplayFixture {
 protected:
  explicit SceneFixture(int bits = 32) : DisplayFixture(bits) {}

  void SetUp() override {
    DisplayFixture::SetUp();
    TheShell() = Shell();
    Flags() = MenuFlags();
    InitSpritePool();
    Scenario() = ScenarioState();
    Scene() = SceneState();
  }
  void TearDown() override {
    FreeScenePictures();
    ReleaseAllSprites();
    Scenario() = ScenarioState();
    Scene() = SceneState();
    ResetRandomForTest();
    DisplayFixture::TearDown();
  }

  // A 640×480 surface of one colour (0xRRGGBB), or of two halves side by side.
  static IDDSurface* Solid(uint32_t rgb, int width = kSceneWidth, int height = kSceneHeight) {
    IDDSurface* s = nullptr;
    EXPECT_EQ(DD_CreateSurface(width, height, win::DDSCAPS_SYSTEMMEMORY, &s), 0);
    if (s) s->Fill(nullptr, Ref(rgb));
    return s;
  }
  static IDDSurface* Halves(uint32_t left, uint32_t right) {
    IDDSurface* s = Solid(left);
    win::RECT r = {kSceneWidth / 2, 0, kSceneWidth, kSceneHeight};
    if (s) s->Fill(&r, Ref(right));
    return s;
  }
  // The scene surface showing `old` and a background of `fresh`: the two sides of a transition.
  IDDSurface* Prepare(uint32_t old, IDDSurface* fresh) {
    IDDSurface* scene = EnsureSceneSurface();
    EXPECT_NE(scene, nullptr);
    if (scene) scene->Fill(nullptr, Ref(old));
    Scene().background = fresh;
    return scene;
  }

  // bmp\<name>.bmp of 24 bits.
  void WritePicture(const std::string& name, int w, int h, const std::function<uint32_t(int, int)>& rgb) {
    dir_.Write("bmp/" + name + ".bmp", tools::WriteBmp24(w, h, rgb));
  }
  // sprite\<name>.kel: one frame of a w × h picture of one colour, its bottom centre at the
  // sprite's position, animation "stand".
  void WriteStandingSprite(const std::string& name, int w, int h, uint32_t rgb) {
    std::string bytes, error;
    ASSERT_TRUE(testing_support::BuildStandingKel(name, w, h, bytes, error)) << error;
    dir_.Write("sprite/" + name + ".kel", bytes);
    dir_.Write("sprite/" + name + ".bmp", tools::WriteBmp24(w, h, [rgb](int, int) { return rgb; }));
  }
  static ISprite* Standing(const std::string& name) {
    ISprite* sprite = testing_support::ShowStanding(name);
    EXPECT_NE(sprite, nullptr) << name;
    return sprite;
  }

  static uint32_t At(IDDSurface* s, int x, int y) { return testing_support::SurfaceRgb(s, x, y); }
};

}  // namespace scene_test
