// Sprite files for the effect tests, written with the kel writer into a test's own sprite folder:
// animations without pictures, whose lengths the tests choose ("s50p1-4" is four frames of
// 50 ms).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/files/log.h"
#include "engine/files/paths.h"
#include "engine/sprites/sprite.h"
#include "tests/support/temp_dir.h"
#include "tools/kel/kel_writer.h"

namespace effects_test {

inline void WriteSpriteFile(const testing_support::TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& animations) {
  kel::Source source;
  source.is_3d = true;
  for (const auto& [label, text] : animations) source.animations.push_back({label, text});
  std::string bytes, error;
  ASSERT_TRUE(kel::BuildKel(source, bytes, error)) << error;
  dir.Write("sprite/" + name, bytes);
}

// A program folder of its own and an empty sprite pool.
class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderForTest(dir_.windows().c_str());
    SetSecondDataRoot("");
    ResetLogForTest();
    InitSpritePool();
  }
  void TearDown() override {
    ReleaseAllSprites();
    ResetLogForTest();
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

  testing_support::TempDir dir_;
};

}  // namespace effects_test
