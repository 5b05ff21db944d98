// Dome flashes: a textured dome that grows, holds and shrinks, its texture scrolling and its alpha
// falling from top to bottom, optionally breaking into flying triangles at its end; the dome
// column (a dome whose lower half is drawn out into a fading column) and the alpha fall-off of a
// dome's lower half. Main thread only.
#pragma once

#include "effects/toolkit/domes.h"
#include "effects/toolkit/nodes.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// The control record of a dome flash, carried as the dome's user data.
struct FxDomeFlashCtrl : FxUserData {
  win::DWORD grow = 0, hold = 0, shrink = 0;  // ms
  float start_scale = 0, middle_scale = 0, end_scale = 0;
  float v_scroll = 0;  // texture v per second
  float top_alpha = 0, bottom_alpha = 0;  // 0..1 at the top and the bottom of the dome
  int flags = 0;
};
enum FxDomeFlashFlags {
  kDomeFlashCubicFade = 1,  // colour and alpha fade cubically while it shrinks
  kDomeFlashBreak = 2,      // bursts into triangles when its life ends
};

// The block's user data must be an FxDomeFlashCtrl and its life word the dome's life in ms.
EffectTask* Fx_DomeFlash(const FxDomeParams& params, const char* texture_name);
EffectTask* Fx_DomeFlash06(const FxDomeParams& params);
// The same with the control record given apart (it becomes the block's user data).
EffectTask* Fx_DomeFlashWith(FxDomeParams params, FxDomeFlashCtrl* control, const char* texture_name);
EffectTask* Fx_DomeFlash06With(FxDomeParams params, FxDomeFlashCtrl* control);
int Fx_DomeFlashUpdate(EffectTask* task, FxDome* dome, win::DWORD ms);

// A 1200 ms glow-coloured flash along a direction; null without 3D effects.
EffectTask* Fx_DomeFlashAt(float x, float y, float z, const win::D3DVECTOR& direction, int kind);
EffectTask* Fx_DomeFlashAtUnit(ISprite* unit, const win::D3DVECTOR& direction, int kind);
// A 1650 ms flash that grows over a unit and breaks at its end.
EffectTask* Fx_DomeFlashOnUnit(ISprite* unit, int kind);

// A column of the radius reaching length below the point along −direction; lives until
// FxNode_End. Null when the dome cannot be made.
EffectTask* Fx_DomeColumn(float x, float y, float z, float dx, float dy, float dz, float radius, float length,
                          win::DWORD colour);
int Fx_DomeColumnScroll(EffectTask* task, FxDome* dome, win::DWORD ms);
// Rescales the alpha of rows 9..16 of a 16 × 16 whole dome by the cosine of their row angle.
void Fx_DomeAlphaFalloff(FxDome* dome);
