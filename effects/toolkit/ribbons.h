// Ribbon trails: a textured band that follows a moving point. The owner appends a head point every
// frame; each point fades out over a fixed lifetime, and the band is drawn as a camera-facing
// strip of constant screen width through the projected points. A node of kind 0, in 3D only:
// without 3D effects a trail runs and ends but loads no texture and draws nothing. Main thread
// only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxRibbonParams {
  win::DWORD point_life = 0;  // ms each point lives
  win::D3DVECTOR start{0, 0, 0};
  float width = 0;  // world units
  win::DWORD colour = 0;  // 0xAARRGGBB; the alpha byte is replaced when drawn
  float tu0 = 0, tv0 = 0, tu1 = 0, tv1 = 0;
  int blend_mode = 0;
  int depth_test = 0;
  win::DWORD life = 0;  // read by the behaviour only
  FxUserData* user_data = nullptr;  // owned
};

constexpr int kFxRibbonPoints = 129;

struct FxRibbon;
// Called every update until it answers 0; then it is dropped and the trail fades out by itself.
using FxRibbonBehaviour = int (*)(EffectTask* task, FxRibbon* ribbon, win::DWORD ms);

struct FxRibbon : FxNodeHead {
  FxRibbonBehaviour behaviour = nullptr;
  IDDSurface* texture = nullptr;
  FxRibbonParams params;
  win::D3DVECTOR head{0, 0, 0};  // the newest point
  int newest = 0;  // entry 0 is the oldest point
  win::DWORD ages[kFxRibbonPoints] = {};
  win::D3DVECTOR points[kFxRibbonPoints];
  float v[kFxRibbonPoints] = {};
};

// The task, or null when the pool is full (the block's user data is then freed).
EffectTask* FxRibbon_Create(const FxRibbonParams& params, FxRibbonBehaviour behaviour, const char* texture_name);
FxRibbon* FxRibbon_Of(EffectTask* task);
// Appends a head point (the oldest drops out once 129 are held). Returns 1.
int FxRibbon_AddPoint(FxRibbon* ribbon, const win::D3DVECTOR& point);
void FxRibbon_Draw(FxRibbon* ribbon);
