// The light flash: a glowing sprite of a colour kind that fades in over the first half of its
// life and out over the second, then frees itself.
#pragma once

#include <cstdint>

#include "engine/sprites/sprite.h"
#include "platform/win/types.h"

// The sprite, or null for a kind outside 0..8 or when it cannot be made (or lacks its motion
// "L"). Kind 8 is drawn subtractively and peaks at 240.
ISprite* Fx_LightFlash(win::DWORD life, float x, float y, float z, int kind);
// At the unit's world position + (0, 0.4, 0).
ISprite* Fx_LightFlashOnUnit(win::DWORD life, ISprite* unit, int kind);
// The flash's step callback.
int Fx_LightFlashUpdate(ISprite* sprite, int ms, uintptr_t record);
