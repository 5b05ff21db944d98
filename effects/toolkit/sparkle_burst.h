// The sparkle burst: two ring flashes facing a direction (in 3D) and 32 light particles thrown out
// across it. Main thread only.
#pragma once

#include "engine/sprites/sprite.h"

// The last light particle's sprite, or null when none could be made.
ISprite* Fx_SparkleBurst(float x, float y, float z, float dx, float dy, float dz, int kind);
