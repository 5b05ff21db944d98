// Light particles: a single glow sprite ("light_r.kel" and its siblings) of a colour kind and size
// that flies with a velocity and an acceleration and fades out over the second half of its life,
// the most used small piece of the battle effects. Main thread only.
#pragma once

#include "engine/sprites/sprite.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// The behaviour record of a light particle.
struct FxLight {
  win::DWORD life;  // ms
  win::DWORD age;   // ms
  win::D3DVECTOR position;
  win::D3DVECTOR velocity;      // units a second
  win::D3DVECTOR acceleration;  // units a second squared
};

// The particle's sprite, or null for a kind outside 0..9 or when no sprite can be made. Size 0
// plays "SS", 1 "S", 2 "M", any other "L"; kind 8 is drawn subtractively. It releases itself on
// the first step after its life; the cut-in pause freezes it.
ISprite* Fx_SpawnLight(win::DWORD life, const win::D3DVECTOR* position, float vx, float vy, float vz, float ax,
                       float ay, float az, int kind, int size);
// The particle's step callback.
int Fx_LightUpdate(ISprite* sprite, int ms, uintptr_t light);
