// Puffs and blasts: smoke bursts (six sprites released one after another that drift and play
// out), the moving shadow billboard, the two cloud pieces (a ring whose texture is wrapped round
// it in polar coordinates and can turn and drift outward, and a wide cloud sheet with soft
// edges), the impact flash of the great attacks and the explosion burst that an effect calls
// every frame while a blast lasts. Main thread only.
#pragma once

#include "effects/toolkit/billboards.h"
#include "effects/toolkit/rings.h"
#include "effects/toolkit/sheets.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

constexpr int kSmokeSprites = 6;
constexpr win::DWORD kSmokeLife = 1800;
constexpr win::DWORD kSmokeReleased = 0xFFFF;  // the start of a sprite already in the scene

struct SmokeBurst {
  win::D3DVECTOR position;
  win::DWORD life;
  float spread;
  win::D3DVECTOR velocity;  // units a second
  struct Entry {
    ISprite* sprite;   // or null
    win::DWORD start;  // ms, or kSmokeReleased
  } entries[kSmokeSprites];
};

// Six sprites of the file playing the motion, the first at once and the others within 600 ms,
// each at the position plus a random direction times the spread, drifting by the velocity a
// second; the burst and its sprites end after 1800 ms. Null when the pool is full. The cut-in
// pause does not stop it.
EffectTask* Fx_SmokeBurst(const char* file, const char* motion, const win::D3DVECTOR& position,
                          const win::D3DVECTOR& velocity, float spread);
EffectTask* Fx_SmokeBurstDefault(const win::D3DVECTOR& position, const win::D3DVECTOR& velocity);
// The burst of a live smoke burst task, or null.
SmokeBurst* Fx_GetSmokeBurst(EffectTask* task);
// Blend mode and alpha of all six sprites; the task, or null for anything but a live burst.
EffectTask* Fx_SetSmokeBlend(EffectTask* task, int blend_mode, int alpha);

// An additive "shadow.bmp" billboard of the colour and size that moves with a velocity and an
// acceleration a second and fades out over its life; the billboard batch's task or null.
EffectTask* Fx_Shadow(win::DWORD life, const win::D3DVECTOR* position, const win::D3DVECTOR* velocity, float ax,
                      float ay, float az, float size, win::DWORD colour);
int Fx_ShadowUpdate(EffectTask* task, FxBillboard* billboard, win::DWORD ms);

// The user data of a cloud ring.
struct FxCloudRingState : FxUserData {
  float size = 0;    // the texture period, world units
  float drift = 0;   // added to both radii before they are divided by the size
  float turn_a = 0;  // the texture's turn on circle A, radians
  float turn_b = 0;  // and on circle B
};
// A 32-segment additive "cloud.bmp" ring from radius A (at height 0) to radius B, opaque greys of
// the two brightnesses 0..1, its texture repeated max(size / 50, 1) times; it lives until
// FxNode_End or the pool's end. The ring task or null.
EffectTask* Fx_CloudRing(const win::D3DVECTOR& position, float size, float radius_a, float radius_b,
                         float brightness_a, float brightness_b);
int Fx_CloudRingKeep(EffectTask* task, FxRing* ring, win::DWORD ms);
// Drifts and turns the pattern and rewrites the ring's vertices; with fade the alphas fall from
// opaque to clear as (radius + drift) / size goes from 0 to 1.
void FxCloudRing_Advance(FxRing* ring, float drift, float turn_a, float turn_b, int fade);
void Fx_UpdateCloudRing(EffectTask* task, float drift, float turn_a, float turn_b);
void Fx_CloudRingShift(EffectTask* task, float drift);

// A 5 × 5 additive "cloud.bmp" grid sheet, 1500 × 1500 at the position facing the direction, its
// texture from a random offset in steps of step, scrolling slowly; it lives until FxNode_End or
// the pool's end. The sheet task or null.
EffectTask* Fx_CloudPuff(const win::D3DVECTOR& position, float step, float alpha, const win::D3DVECTOR& direction);
int Fx_CloudPuffDrift(EffectTask* task, FxSheet* sheet, win::DWORD ms);
// The puff's vertex alphas: alpha × its own factor inside three quarters of its half size, fading
// to 0 over the last quarter. Nothing for anything but a live sheet.
void Fx_UpdateCloudPuff(EffectTask* task, float alpha);

// An impact of the great attacks: two dome flashes, four rising ring flashes of the ring life and
// a chord of six sounds.
void Fx_ImpactFlash(win::DWORD ring_life, const win::D3DVECTOR& position);
// A dome flash of a unit sphere that grows and shrinks over its life; null without 3D effects.
EffectTask* Fx_DomeFlashBurst(win::DWORD life, const win::D3DVECTOR& position, float v_scroll, win::DWORD colour,
                              const char* texture);

// One frame of a blast of the duration, elapsed ms into it, with the frame's step: smoke bursts
// every 100 ms and four one-shot blasts every 30 ms, farther out as the blast ages. Size class 2
// and 4 choose "explode02.kel" and "explode04.kel", any other "explode00.kel".
void Fx_ExplosionBurst(win::DWORD duration, win::DWORD elapsed, win::DWORD step, const win::D3DVECTOR& centre,
                       int size_class);
