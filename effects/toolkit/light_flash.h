// The light flash: a glowing sprite of a colour kind that fades in over the first half of its
// life and out over the second, then frees itself. The light burst: a light flash with 32 additive
// triangles that spread and spin around it (two twinkle bursts without 3D effects). And the glow
// colours of the colour kinds.
#pragma once

#include <cstdint>

#include "effects/toolkit/triangles.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/win/types.h"

// The sprite, or null for a kind outside 0..8 or when it cannot be made (or lacks its motion
// "L"). Kind 8 is drawn subtractively and peaks at 240.
ISprite* Fx_LightFlash(win::DWORD life, float x, float y, float z, int kind);
// At the unit's world position + (0, 0.4, 0).
ISprite* Fx_LightFlashOnUnit(win::DWORD life, ISprite* unit, int kind);
// The flash's step callback.
int Fx_LightFlashUpdate(ISprite* sprite, int ms, uintptr_t record);

// The dim glow colours (RGB) of a colour kind for additive drawing, by column: the light burst,
// the light burst with a life, and the dome flashes. Kind 8 of the bursts is drawn inverse-colour
// (the first column gives 0xFFFFFFFF for it); other values are RGB colours.
enum FxGlowColumn { kGlowBurst = 0, kGlowBurstWithLife = 1, kGlowDomeFlash = 2 };
win::DWORD Fx_GlowColour(int kind, int column);

// The flash (2000 ms) and 32 rays of 1800 ms: the triangle batch's task, or without 3D effects the
// second twinkle burst's task.
EffectTask* Fx_LightBurst(float x, float y, float z, int kind);
EffectTask* Fx_LightBurstOnUnit(ISprite* unit, int kind);
// An 1800 ms flash with faster rays of the given life.
EffectTask* Fx_LightBurstEx(win::DWORD life, float x, float y, float z, int kind);

// The user data of a burst ray.
struct FxBurstRay : FxUserData {
  float speed = 0;  // scale units per second
  float spin = 0;   // radians per second
  int kind = 0;
};
int Fx_LightBurstRayUpdate(EffectTask* task, FxTriangle* triangle, win::DWORD ms);
