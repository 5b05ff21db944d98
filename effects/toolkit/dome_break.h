// The dome break: every face of a dome becomes a triangle of the triangle batch that flies off,
// spins, shrinks and fades over 1500 ms. Main thread only.
#pragma once

#include "effects/toolkit/domes.h"
#include "effects/toolkit/triangles.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

// A fragment's motion: velocity, spin (three small angles added to the direction each ms) and its
// start alpha.
struct FxDomeFragment : FxParticle {
  float start_alpha = 0;
};

// 0 when the dome's vertex buffer cannot be locked, else 1. A full triangle batch drops the rest.
int Fx_BreakDome(FxDome* dome);
int Fx_DomeFragmentUpdate(EffectTask* task, FxTriangle* triangle, win::DWORD ms);
// How many times the break's index list was built (it is kept for the last dome shape).
int Fx_DomeBreakIndexBuilds();
