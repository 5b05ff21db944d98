// Sprite files for the effect tests, written with the kel writer into a test's own sprite folder:
// 3D animations without pictures, whose lengths the tests choose ("s50p1-4" is four frames of
// 50 ms).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/sprites/sprite.h"
#include "tests/engine/sprites_support.h"

namespace effects_test {

inline void WriteSpriteFile(const testing_support::TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& animations) {
  sprites_test::WriteKel(dir, name, sprites_test::Animations(animations, true));
}

// A program folder of its own and an empty sprite pool.
class SpriteTest : public sprites_test::SpriteFolderTest {
 protected:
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
