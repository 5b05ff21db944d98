// Sprite files for the effect tests, written with the kel writer into a test's own sprite folder:
// 3D animations without pictures, whose lengths the tests choose ("s50p1-4" is four frames of
// 50 ms).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects/toolkit/fx_state.h"
#include "engine/files/system_report.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "tests/engine/sprites_support.h"
#include "tools/bmp/bmp_writer.h"

namespace effects_test {

inline void WriteSpriteFile(const testing_support::TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& animations) {
  sprites_test::WriteKel(dir, name, sprites_test::Animations(animations, true));
}

// A program folder of its own, an empty sprite pool and effect pool; the pause and the random
// sequence are put back afterwards.
class SpriteTest : public sprites_test::SpriteFolderTest {
 protected:
  void SetUp() override {
    SpriteFolderTest::SetUp();
    EndEffectTasks();
  }
  void TearDown() override {
    EndEffectTasks();
    Fx_SetPaused(0);
    ResetRandomForTest();
    SpriteFolderTest::TearDown();
  }
  // One frame as the frame update runs it: the tasks, then the sprites.
  static void Frame(win::DWORD ms) {
    TickEffectTasks(ms);
    UpdateAllSprites(ms);
  }
  static int LiveSprites() {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) n += GetSpritePool()[i].def ? 1 : 0;
    return n;
  }
  static int LiveSprites(const char* label) {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const ISprite& s = GetSpritePool()[i];
      n += s.def && std::string(s.label) == label ? 1 : 0;
    }
    return n;
  }
};

}  // namespace effects_test

namespace effects_test {

// A 3D sprite file whose animations all show one picture: a w × h image of the colour function,
// centred on the sprite, in draw mode 0 (its black keyed out); each animation two frames of
// frame_ms.
inline void WritePictureSprite(const testing_support::TempDir& dir, const std::string& name,
                               const std::vector<std::string>& labels, int w, int h,
                               const std::function<uint32_t(int, int)>& colour, int frame_ms = 400) {
  kel::Source s;
  s.is_3d = true;
  const std::string picture = name.substr(0, name.find('.')) + ".bmp";
  dir.Write("sprite/" + picture, tools::WriteBmp24(w, h, colour, true));
  s.images = {{picture, 0}};
  s.parts = {sprites_test::MakePart(0, 1, 0, 0, w, h, -w / 2, -h / 2),
             sprites_test::MakePart(0, 2, 0, 0, w, h, -w / 2, -h / 2)};
  for (const std::string& label : labels) s.animations.push_back({label, "s" + std::to_string(frame_ms) + "p1-2"});
  sprites_test::WriteKel(dir, name, s);
}

// A round glow of the colour, black (keyed out) outside the disc.
inline std::function<uint32_t(int, int)> Glow(int size, uint32_t rgb) {
  return [size, rgb](int x, int y) -> uint32_t {
    const int dx = 2 * x - size + 1, dy = 2 * y - size + 1;
    return dx * dx + dy * dy > size * size ? 0u : rgb;
  };
}

}  // namespace effects_test
