// A standing sprite as the scenario shows characters and faces, for the scene tests and the
// scenario benchmark: one frame of a w × h picture, its bottom centre at the sprite's position,
// animation "stand".
#pragma once

#include <cstdint>
#include <string>

#include "engine/sprites/sprite.h"
#include "tools/kel/kel_writer.h"

namespace testing_support {

// The bytes of <name>.kel, whose one frame is the picture <name>.bmp; false with error set when
// they cannot be built.
inline bool BuildStandingKel(const std::string& name, int w, int h, std::string& bytes, std::string& error) {
  kel::Source source;
  source.images.push_back({name + ".bmp", 0});
  kel::Part part;
  part.width = static_cast<int16_t>(w);
  part.height = static_cast<int16_t>(h);
  part.offset_x = static_cast<int16_t>(-w / 2);
  part.offset_y = static_cast<int16_t>(-h);
  source.parts.push_back(part);
  source.animations.push_back({"stand", "s1000p0"});
  return kel::BuildKel(source, bytes, error);
}

// The sprite <name>.kel made, standing and shown; null when it cannot be made.
inline ISprite* ShowStanding(const std::string& name) {
  ISprite* sprite = CreateSprite((name + ".kel").c_str(), 0);
  if (sprite) sprite->SetAnimation("stand", kSpriteVisible | kSpriteAnimating | kSpriteLoop, 0);
  if (sprite) sprite->Show(0);
  return sprite;
}

}  // namespace testing_support
