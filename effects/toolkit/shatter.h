// The screen shatter: a picture of the whole screen copied into one 256×256 texture and broken
// into 48 flat shards that spin, fly apart and grow, drawn as textured strips in screen space.
// The script's shatter transition runs it on the scene surface for one second. The shards are
// global: one shatter at a time. Main thread only.
#pragma once

#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"

constexpr int kShardCount = 48;
constexpr int kShardPointCount = 96;

struct FxShard {
  win::D3DVECTOR position;
  win::D3DVECTOR pivot;
  win::D3DVECTOR velocity;
  win::D3DVECTOR acceleration;
  win::D3DVECTOR spin_axis;
  float angle;       // radians
  float spin_rate;   // radians a second
  float spin_change; // radians a second squared
};

// A one-second task that shatters the surface; null when the pool is full.
EffectTask* Fx_ShatterTransition(IDDSurface* surface);
// Copies the surface (stretched) into the shatter texture and builds the shards.
void Fx_ShatterSurface(IDDSurface* surface);
// The same with the picture now shown in the main window's client area.
void Fx_ShatterScreen();
void Fx_ShatterBuild();
void Fx_ShatterUpdate(win::DWORD ms);
// Opacity 1.0 or more draws the shards opaque. Nothing is drawn unless the last shatter built its
// shards over a texture.
void Fx_ShatterDraw(float opacity);
// Releases the texture (the next shatter makes a new one).
void Fx_ShatterRelease();

// For tests: the shards and whether the texture exists.
const FxShard* Fx_GetShards();
IDDSurface* Fx_GetShatterTexture();
