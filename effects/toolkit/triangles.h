// The triangle batch: up to 512 small triangles (sparks, shards of a broken dome, the rays of a
// light burst), each with its own parameter block and behaviour, projected to the screen by the
// batch and drawn with one indexed call per texture from one shared effect task (node kind 7).
// Every add returns that task, which names the triangle added last. Also the spark, a thin random
// sliver bent toward a direction. Main thread only.
#pragma once

#include "effects/toolkit/nodes.h"
#include "engine/graphics/surface.h"
#include "engine/sprites/sprite.h"
#include "engine/tasks/effect_tasks.h"
#include "platform/d3d/d3d.h"
#include "platform/win/types.h"

struct FxUV {
  float tu = 0, tv = 0;
};

struct FxTriangleParams {
  win::D3DVECTOR corners[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // in the triangle's own frame
  win::DWORD colours[3] = {};  // 0xAARRGGBB, one per corner
  win::DWORD specular = 0;
  FxUV uv[3];
  int blend_mode = 0;
  int depth_test = 0;
  win::D3DVECTOR position{0, 0, 0};
  win::D3DVECTOR direction{0, 1, 0};  // the frame's +Y is turned onto it
  win::D3DVECTOR scale{1, 1, 1};
  win::DWORD life = 0;
  FxUserData* user_data = nullptr;  // owned
};

struct FxTriangle;
// (batch task, triangle, ms): the triangle's own age is in task->age during the call; 0 ends it.
using FxTriangleBehaviour = int (*)(EffectTask* task, FxTriangle* triangle, win::DWORD ms);

struct FxTriangle : FxNodeHead {
  FxTriangleBehaviour behaviour = nullptr;  // null: drawn, never aged or ended by the update
  IDDSurface* texture = nullptr;
  FxTriangleParams params;
  int slot = -1;
  int group = -1;
  win::DWORD serial = 0;
};

constexpr int kFxTriangleSlots = 512;

FxTriangleParams* FxTriangleParams_Set(FxTriangleParams* block, float x0, float y0, float z0, float x1, float y1,
                                       float z1, float x2, float y2, float z2, win::DWORD colour0, win::DWORD colour1,
                                       win::DWORD colour2, win::DWORD specular, float tu0, float tv0, float tu1,
                                       float tv1, float tu2, float tv2, int blend_mode, int depth_test, float px,
                                       float py, float pz, float dx, float dy, float dz, float sx, float sy, float sz,
                                       win::DWORD life, FxUserData* user_data);
// The vector fields to zero (the direction and scale too).
void FxTriangleParams_Construct(FxTriangleParams* block);

// The batch task, or null when 512 triangles live or no task can be had. The batch owns the
// block's user data from the call on, and frees it on failure.
EffectTask* Fx_AddTriangle(const FxTriangleParams& params, FxTriangleBehaviour behaviour, const char* texture_name);
FxItemRef FxTriangle_LastRef();
FxTriangle* FxTriangle_Get(FxItemRef ref);
// The triangle in a slot, or null.
FxTriangle* FxTriangleBatch_At(int slot);
int FxTriangleBatch_Count();
int FxTriangleBatch_TextureUses();
EffectTask* FxTriangleBatch_Task();
int FxTriangleBatch_TaskProc(EffectTask* task, int message, win::DWORD ms);

// The axis (not normalised) and the angle (0 to π) between two directions, as the sparks use them.
void Fx_SparkAxisAngle(win::D3DVECTOR* axis_out, float* angle_out, const win::D3DVECTOR& from,
                       const win::D3DVECTOR& to);
// A spark: a sliver with its tip at distance 1 and a base 0.2 wide, bent toward direction (by
// its length up to 1); position 0, scale 1, life 0 and no user data, for the caller to set.
FxTriangleParams* Fx_MakeSparkTriangle(FxTriangleParams* params, const win::D3DVECTOR& direction);
// 1 while the life word is at least the triangle's age.
int Fx_SparkLifeUpdate(EffectTask* task, FxTriangle* triangle, win::DWORD ms);
// 64 sparks of 2000 ms at the unit's world position ("tes.bmp"); the batch task or null.
EffectTask* Fx_SparkBurstOnUnit(ISprite* unit);
