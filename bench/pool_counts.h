// What the effect benchmarks count: the live tasks of the effect pool and the live sprites.
#pragma once

#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"

namespace bench_support {

inline int LiveTasks() {
  int n = 0;
  for (int i = 0; i < kEffectTaskCount; ++i) n += GetEffectTasks()[i].active;
  return n;
}

inline int LiveSprites() {
  int n = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) n += GetSpritePool()[i].def ? 1 : 0;
  return n;
}

}  // namespace bench_support
