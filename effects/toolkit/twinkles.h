// Twinkles ("twinkle.kel" stars) and light sparkles ("light_r.kel" and its siblings) scattered in
// four patterns, each one effect task that owns its sprites: a burst flying out from a point (or
// in to it), a fountain thrown up to fall, and spirals circling and rising around a point. They
// are built from 3D sprites only, so they play the same with and without 3D effects, and the
// cut-in pause does not stop them. Each returns its task, or null when the pool is full.
#pragma once

#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"

// The twinkle motion of a colour kind ("TWINKLE_R" ...), or null where the kind shows nothing.
const char* Fx_TwinkleMotion(int kind);
// The light sparkle file of a colour kind ("light_r.kel" ...), or null.
const char* Fx_LightSpriteFile(int kind);

// 28 twinkles over 2200 ms, outward (fading out) or inward (fading in), whirling at speed × 130°
// a second.
EffectTask* Fx_TwinkleBurst(const win::D3DVECTOR& centre, int inward, float speed, int kind);
// At the unit's world position + (0, 0.4, 0).
EffectTask* Fx_TwinkleBurstOnUnit(ISprite* unit, int inward, float speed, int kind);
// Four twinkles thrown up within scale of the position, the first at once, the others within
// 700 ms; the task ends with the fourth throw and the thrown sprites free themselves.
EffectTask* Fx_TwinkleFountain(const win::D3DVECTOR& position, float scale, int kind);
// 28 twinkles over 2800 ms on a spiral of the radius and 2.2 high, rising while they fade out
// (direction 0) or sinking while they fade in; spin × 150° a second.
EffectTask* Fx_TwinkleSpiral(const win::D3DVECTOR& centre, int direction, float spin, float radius, int kind);
EffectTask* Fx_TwinkleSpiralAt(const win::D3DVECTOR& centre, int direction, float spin, int kind);
EffectTask* Fx_TwinkleSpiralOnUnit(ISprite* unit, int direction, float spin, int kind);
// The same spiral of 28 light sparkles of a random size, with its own radius and height.
EffectTask* Fx_LightSpiral(const win::D3DVECTOR& centre, float radius, float height, int direction, float spin,
                           int kind);
