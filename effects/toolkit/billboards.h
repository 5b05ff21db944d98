// The billboard batch: up to 2048 camera-facing textured quads that one shared effect task updates
// and draws, grouped by texture (one indexed draw per texture in 3D, blits onto the back buffer
// without 3D effects). Each billboard has its own parameter block and behaviour; the batch's task
// (node kind 1) is the handle every add returns, naming the billboard added last. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxBillboardParams {
  win::DWORD diffuse = 0;   // 0xAARRGGBB
  win::DWORD specular = 0;
  float tu0 = 0, tv0 = 0, tu1 = 0, tv1 = 0;  // the texture rectangle
  int blend_mode = 0;  // BlendMode
  int depth_test = 0;
  float width = 0, height = 0;  // world units
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR scale{1, 1, 1};  // x the width, y the height; z unused
  win::DWORD life = 0;  // a lifetime or a keep flag, as the behaviour reads it
  FxUserData* user_data = nullptr;  // owned
};

struct FxBillboard;
// (batch task, billboard, ms): the billboard's own age is in task->age during the call, and may be
// changed there; 0 ends the billboard.
using FxBillboardBehaviour = int (*)(EffectTask* task, FxBillboard* billboard, win::DWORD ms);

struct FxBillboard : FxNodeHead {
  FxBillboardBehaviour behaviour = nullptr;
  IDDSurface* texture = nullptr;  // one reference held, or null
  FxBillboardParams params;
  int slot = -1;
  int group = -1;  // its texture group, -1 for none (then it is updated but never drawn)
  win::DWORD serial = 0;
};

constexpr int kFxBillboardSlots = 2048;

FxBillboardParams* FxBillboardParams_Set(FxBillboardParams* block, win::DWORD diffuse, win::DWORD specular, float tu0,
                                         float tv0, float tu1, float tv1, int blend_mode, int depth_test, float width,
                                         float height, float x, float y, float z, float scale_x, float scale_y,
                                         float scale_z, win::DWORD life, FxUserData* user_data);

// The batch's shared task, or null when the batch is full or no task can be had. The batch owns
// the block's user data from the call on, and frees it on failure.
EffectTask* FxBillboard_Add(const FxBillboardParams& params, FxBillboardBehaviour behaviour, const char* texture_name);
// The billboard added last, and the billboard a reference names (null once it has ended).
FxItemRef FxBillboard_LastRef();
FxBillboard* FxBillboard_Get(FxItemRef ref);

// The batch's steps and its counts.
int FxBillboard_TaskProc(EffectTask* task, int message, win::DWORD ms);
int FxBillboard_Count();
int FxBillboard_TextureUses();
EffectTask* FxBillboard_Task();
